// The command transport of the GTK backend, timed in the page (performance.now()) of a real
// WebKitGTK view: 2,000 sequential and 2,000 concurrent core.invoke calls of a trivial
// command through the whole bridge (key, origin, access rule, dispatch, answer), beside the
// same fetch calls to the bare transport (the backend's scheme handler answering at once: no
// key, no access rule, no dispatch); one 35 MB string answer from native code to the page,
// beside the engine's own fastest way of bringing the same bytes into the page (a fetch from
// a plain HTTP server on 127.0.0.1, read as text); and one 100 MB request (the Base64 of a
// 75 MB file, as the page's download code sends it) to a command that reads it, beside the
// engine's fetch POST of the same text to that server. And what 1,000 granted calls of 17 KiB
// at once take of this process's memory (resident, and address space reserved), at their
// peak and once they have finished, beside the same requests to the local origin's scheme,
// whose handler never reads a body (the engine alone). Needs a display and a session bus:
//
//   tests/gtk/run-under-x.sh build-rel/bench/nimbra_bench_ipc
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "tests/gtk/gtk_harness.h"
#include "zorvane/gtk/gtk_backend.h"

namespace zorvane::gtk_test {
namespace {

constexpr int kCalls = 2000;
constexpr size_t kBigAnswer = 35u << 20;
constexpr size_t kFile = 75'000'000;              // the file of the big request
constexpr size_t kFileB64 = (kFile + 2) / 3 * 4;  // 100,000,000: what is sent
constexpr std::string_view kBarePath = "__bare";

// The GTK backend, with the bare transport in front of the core: a call to "__bare" is
// answered by the backend's events at once and never reaches the bridge.
class BareTransport final : public Backend, private BackendEvents {
 public:
  Result<void> run(BackendEvents& events, const BackendConfig& config) override {
    core_ = &events;
    return inner_.run(*this, config);
  }
  void quit() override { inner_.quit(); }
  bool post(std::function<void()> task) override { return inner_.post(std::move(task)); }
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    return inner_.post_after(delay, std::move(task));
  }
  bool is_main_thread() const override { return inner_.is_main_thread(); }
  Result<void> create_window(WindowId id, const WindowSpec& spec) override {
    return inner_.create_window(id, spec);
  }
  void destroy_window(WindowId id) override { inner_.destroy_window(id); }
  Result<void> window_action(WindowId id, WindowAction action) override {
    return inner_.window_action(id, action);
  }
  Result<bool> is_maximized(WindowId id) override { return inner_.is_maximized(id); }
  Result<void> start_dragging(WindowId id) override { return inner_.start_dragging(id); }
  std::optional<WindowGeometry> window_geometry(WindowId id) override {
    return inner_.window_geometry(id);
  }
  Result<void> apply_window_geometry(WindowId id, const WindowGeometry& g) override {
    return inner_.apply_window_geometry(id, g);
  }
  Result<void> evaluate_script(WindowId id, const std::string& script) override {
    return inner_.evaluate_script(id, script);
  }
  std::string page_url(WindowId id) override { return inner_.page_url(id); }
  Result<void> set_zoom(WindowId id, double factor) override { return inner_.set_zoom(id, factor); }
  NativeWindow* native_window(WindowId id) override { return inner_.native_window(id); }
  void answer_ipc(IpcRequestId request, IpcResponse response) override {
    inner_.answer_ipc(request, std::move(response));
  }
  void drop_ipc(IpcRequestId request) override { inner_.drop_ipc(request); }
  void ipc_key_seen(IpcRequestId request) override { inner_.ipc_key_seen(request); }
  void read_ipc_body(IpcRequestId request, std::string first_part,
                     std::function<void(IpcBody)> done) override {
    inner_.read_ipc_body(request, std::move(first_part), std::move(done));
  }
  Result<void> set_menu_bar(const MenuData& menu) override { return inner_.set_menu_bar(menu); }
  Result<void> create_status_icon(StatusIconId id, const StatusIconSpec& spec) override {
    return inner_.create_status_icon(id, spec);
  }
  void pick_folder(FolderPickRequest request, DialogCallback done) override {
    inner_.pick_folder(std::move(request), std::move(done));
  }
  void save_file(SaveFileRequest request, DialogCallback done) override {
    inner_.save_file(std::move(request), std::move(done));
  }
  std::optional<std::filesystem::path> user_folder(UserFolder folder) const override {
    return inner_.user_folder(folder);
  }
  std::vector<std::string> launch_links() const override { return inner_.launch_links(); }
  void watch_child(int pid, std::function<void(int)> on_exit) override {
    inner_.watch_child(pid, std::move(on_exit));
  }
  void set_badge_label(const std::string& label) override { inner_.set_badge_label(label); }
  std::optional<std::string> clipboard_text() override { return inner_.clipboard_text(); }
  void send_responder_action(std::string_view selector,
                             std::function<void(bool performed)> done) override {
    inner_.send_responder_action(selector, std::move(done));
  }
  bool present_pdf_print_dialog(const std::filesystem::path& pdf) override {
    return inner_.present_pdf_print_dialog(pdf);
  }
  std::optional<std::string> default_handler_for_scheme(std::string_view scheme) override {
    return inner_.default_handler_for_scheme(scheme);
  }
  Result<void> set_default_handler_for_scheme(std::string_view scheme,
                                              std::string_view identifier) override {
    return inner_.set_default_handler_for_scheme(scheme, identifier);
  }
  void show_notification(NotificationId id, const NotificationSpec& spec, NotificationId replaces,
                         std::function<void(Result<void>)> done) override {
    inner_.show_notification(id, spec, replaces, std::move(done));
  }

 private:
  void on_ipc_request(WindowId window, IpcRequestId request, IpcRequest ipc) override {
    if (ipc.url.ends_with(kBarePath)) {
      // Answered through the main-thread queue, as the core's answers are.
      inner_.post([this, request, origin = ipc.origin.value_or("*")] {
        inner_.answer_ipc(request, IpcResponse{200, "null", origin});
      });
      return;
    }
    if (ipc.url.ends_with("__bigbare")) {
      static const std::string text = "\"" + std::string(kBigAnswer, 'x') + "\"";
      inner_.answer_ipc(request, IpcResponse{200, text, ipc.origin.value_or("*")});
      return;
    }
    core_->on_ipc_request(window, request, std::move(ipc));
  }
  void on_ready() override { core_->on_ready(); }
  NavigationDecision on_navigation(WindowId w, const Url& url,
                                   const NavigationInfo& info) override {
    return core_->on_navigation(w, url, info);
  }
  NewWindowDecision on_new_window(WindowId w, const Url& url, const NewWindowFeatures& f) override {
    return core_->on_new_window(w, url, f);
  }
  void on_page_load(WindowId w, const Url& url, PageLoadStage stage) override {
    core_->on_page_load(w, url, stage);
  }
  bool on_window_event(WindowId w, WindowEventKind kind) override {
    return core_->on_window_event(w, kind);
  }
  void on_menu_item(std::string_view id) override { core_->on_menu_item(id); }
  void on_icon_event(StatusIconId icon, const IconEvent& event) override {
    core_->on_icon_event(icon, event);
  }
  void on_links_opened(std::vector<std::string> links) override {
    core_->on_links_opened(std::move(links));
  }
  void on_quit_requested() override { core_->on_quit_requested(); }

  gtk::GtkBackend inner_{{}};
  BackendEvents* core_ = nullptr;
};

constexpr const char* kBenchPage = R"html(<!doctype html><meta charset="utf-8"><title>Bench</title>
<script>
var fetchNative = window.fetch.bind(window);
function bare() {
  // What core.invoke does in the page, to the bare transport.
  var body = '{"key":' + JSON.stringify('-') + ',"args":' + JSON.stringify({}) + '}';
  return fetchNative(__ipcUrl + '__bare', { method: 'POST', body: body, credentials: 'omit',
                                            cache: 'no-store', headers: { 'Content-Type': __callType } })
    .then(function (r) { return r.json(); });
}
function full() { return window.__ZORVANE__.core.invoke('ping', {}); }
async function sequential(call, n) {
  var t0 = performance.now();
  for (var i = 0; i < n; i++) await call();
  return performance.now() - t0;
}
async function concurrent(call, n) {
  var t0 = performance.now();
  var all = [];
  for (var i = 0; i < n; i++) all.push(call());
  await Promise.all(all);
  return performance.now() - t0;
}
async function bigbare() {
  // Through core.invoke, which reads a large answer as the backend hands it over.
  var t0 = performance.now();
  var value = await window.__ZORVANE__.core.invoke('__bigbare', {});
  return [performance.now() - t0, value.length];
}
async function bigfetch() {
  // The engine's own path for the same bytes: a plain HTTP answer read as text.
  var t0 = performance.now();
  var text = await fetchNative(__bigUrl, { cache: 'no-store' }).then(function (r) { return r.text(); });
  return [performance.now() - t0, text.length - 2];
}
// `n` requests at once of the same `size`-byte call body: granted calls through core.invoke,
// or the same text posted to `url`. Answers how many were answered.
async function many(n, size, url) {
  var text = 'Q'.repeat(size - JSON.stringify({ key: __testKey, args: { filename: 'f', dataB64: '' } }).length);
  var all = [];
  for (var i = 0; i < n; i++) {
    var call = url ? fetchNative(url, { method: 'POST', cache: 'no-store',
                                        body: JSON.stringify({ key: __testKey, args: { filename: 'f', dataB64: text } }) })
                   : window.__ZORVANE__.core.invoke('bigread', { filename: 'f', dataB64: text });
    all.push(call.then(function () { return 1; }, function () { return 0; }));
  }
  var ok = await Promise.all(all);
  return ok.reduce(function (a, b) { return a + b; }, 0);
}
async function big() {
  var t0 = performance.now();
  var text = await window.__ZORVANE__.core.invoke('big', {});
  return [performance.now() - t0, text.length];
}
// The Base64 of a 75 MB file of noise, made as the page's download code makes it.
var fileB64 = '';
function makeFile(size) {
  fileB64 = noiseFileBase64(size);
  return fileB64.length;
}
async function bigrequest() {
  var t0 = performance.now();
  var size = await window.__ZORVANE__.core.invoke('bigread', { filename: 'big.bin', dataB64: fileB64 });
  return [performance.now() - t0, size];
}
async function bigpost() {
  var t0 = performance.now();
  var text = await fetchNative(__bigUrl, { method: 'POST', body: fileB64, cache: 'no-store' })
    .then(function (r) { return r.text(); });
  return [performance.now() - t0, +text];
}
</script>)html";

Shell* g_shell = nullptr;
WindowRef g_window;
std::map<std::string, std::pair<double, int>> g_totals;  // name -> (ms, iterations)

// Runs `expression` (a promise) in the page and answers its value.
Json in_page(const std::string& expression) {
  static int runs = 0;
  std::string tag = "run-" + std::to_string(++runs);
  g_shell->eval(g_window, "Promise.resolve(" + expression + ").then(function (v) { __report('" +
                              tag + "', v); })");
  return g_shell->rec.wait("report:" + tag, std::chrono::seconds(120)).value_or(Json());
}

void timed(benchmark::State& state, const std::string& key, const std::string& expression) {
  for (auto _ : state) {
    double ms = in_page(expression).get<double>();
    state.SetIterationTime(ms / 1000);
    auto& total = g_totals[key];
    total.first += ms;
    total.second += 1;
  }
  state.counters["calls/s"] =
      benchmark::Counter(kCalls * state.iterations() / (g_totals[key].first / 1000));
}

void BM_FullSequential(benchmark::State& s) {
  timed(s, "full-seq", "sequential(full, 2000)");
}
void BM_BareSequential(benchmark::State& s) {
  timed(s, "bare-seq", "sequential(bare, 2000)");
}
void BM_FullConcurrent(benchmark::State& s) {
  timed(s, "full-conc", "concurrent(full, 2000)");
}
void BM_BareConcurrent(benchmark::State& s) {
  timed(s, "bare-conc", "concurrent(bare, 2000)");
}

// `call` answers [milliseconds, length of the string received].
void big_answer(benchmark::State& state, const std::string& key, const std::string& call) {
  for (auto _ : state) {
    Json answer = in_page(call);
    if (answer.size() != 2 || answer[1].get<size_t>() != kBigAnswer) {
      state.SkipWithError("the page did not get the whole answer");
      return;
    }
    const double ms = answer[0].get<double>();
    state.SetIterationTime(ms / 1000);
    g_totals[key].first += ms;
    g_totals[key].second += 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigAnswer));
}
// The same bytes as the big answers (the JSON text of a 35 MB string) fetched from the
// benchmark's HTTP server: what the bridge's big answer is measured against.
void BM_BigFetchBaseline(benchmark::State& s) {
  big_answer(s, "big-fetch", "bigfetch()");
}
// A command body's 35 MB text answer through the whole bridge.
void BM_BigAnswer(benchmark::State& s) {
  big_answer(s, "big", "big()");
}
// The same text from the bare transport (answered by the backend at once, no dispatch): what
// handing a large answer to the page costs by itself.
void BM_BigAnswerBare(benchmark::State& s) {
  big_answer(s, "big-bare", "bigbare()");
}

// `call` answers [milliseconds, bytes that reached the other side].
void big_request(benchmark::State& state, const std::string& key, const std::string& call,
                 size_t expected) {
  for (auto _ : state) {
    Json answer = in_page(call);
    if (answer.size() != 2 || answer[1].get<size_t>() != expected) {
      state.SkipWithError("the other side did not get the whole request");
      return;
    }
    const double ms = answer[0].get<double>();
    state.SetIterationTime(ms / 1000);
    g_totals[key].first += ms;
    g_totals[key].second += 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileB64));
}
// The file's Base64 posted by the engine to the benchmark's HTTP server, which reads it all.
void BM_BigPostBaseline(benchmark::State& s) {
  big_request(s, "big-post", "bigpost()", kFileB64);
}
// The same text as save_to_downloads sends it, through the whole bridge to a command that
// reads its arguments.
void BM_BigRequest(benchmark::State& s) {
  big_request(s, "big-request", "bigrequest()", kFileB64);
}

BENCHMARK(BM_FullSequential)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSequential)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullConcurrent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareConcurrent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFetchBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigAnswerBare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigAnswer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigPostBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigRequest)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// This process's resident memory and address space, in KiB.
struct Memory {
  long resident = 0, reserved = 0;
};
Memory memory_now() {
  Memory m;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return m;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) m.resident = std::atol(line + 6);
    if (std::strncmp(line, "VmSize:", 7) == 0) m.reserved = std::atol(line + 7);
  }
  std::fclose(status);
  return m;
}

// What `expression` (a promise for a count) took of memory above the level before it: at its
// peak, and once it has finished and the loop has been idle a while.
struct Taken {
  Memory peak, after;
  int answered = -1;
};
Taken memory_taken(const std::string& expression) {
  static int runs = 0;
  const std::string tag = "memory-" + std::to_string(++runs);
  const Memory start = memory_now();
  Memory peak = start;
  g_shell->eval(g_window, "Promise.resolve(" + expression + ").then(function (v) { __report('" +
                              tag + "', v); })");
  std::optional<zorvane::Json> answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(answer = g_shell->rec.wait("report:" + tag, std::chrono::milliseconds(2))) &&
         std::chrono::steady_clock::now() < until) {
    const Memory now = memory_now();
    peak.resident = std::max(peak.resident, now.resident);
    peak.reserved = std::max(peak.reserved, now.reserved);
  }
  (void)in_page("new Promise(function (r) { setTimeout(r, 500); })");
  const Memory end = memory_now();
  Taken taken;
  taken.peak = {peak.resident - start.resident, peak.reserved - start.reserved};
  taken.after = {end.resident - start.resident, end.reserved - start.reserved};
  taken.answered = answer && answer->is_number() ? answer->get<int>() : -1;
  return taken;
}

// 1,000 granted calls of 17 KiB at once, three times, beside the same requests to the local
// scheme (whose handler never reads a body), after two unmeasured runs of the calls and one of
// the requests (the first takes the engine's memory from the system). What the calls held is
// what their peak rose above what stayed after them: what stays is the worker pool's new
// threads (a stack and a malloc arena each), which it keeps.
void memory_figures() {
  constexpr int kMany = 1000;
  constexpr size_t kSize = 17u << 10;
  const std::string args = std::to_string(kMany) + ", " + std::to_string(kSize);
  const std::string engine = "many(" + args + ", '/bench.html')", calls = "many(" + args + ")";
  (void)memory_taken(engine);
  (void)memory_taken(calls);
  (void)memory_taken(calls);
  const Taken alone = memory_taken(engine);
  std::vector<Taken> rounds;
  for (int i = 0; i < 3; ++i) rounds.push_back(memory_taken(calls));
  const auto mib = [](long kib) { return kib / 1024.0; };
  const double carried = double(kMany) * kSize / 1024;  // KiB
  const auto report = [&](const std::string& what, const Taken& t) {
    std::printf(
        "%s, %d answered: at most %+.1f MiB resident, %+.1f MiB address space; stayed "
        "%+.1f MiB, %+.1f MiB\n",
        what.c_str(), t.answered, mib(t.peak.resident), mib(t.peak.reserved), mib(t.after.resident),
        mib(t.after.reserved));
  };
  report(std::to_string(kMany) +
             " requests of 17 KiB at once to the local scheme (the engine "
             "alone)",
         alone);
  for (size_t i = 0; i < rounds.size(); ++i)
    report(
        std::to_string(kMany) + " granted calls of 17 KiB at once, round " + std::to_string(i + 1),
        rounds[i]);
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Taken& r = rounds[i];
    std::printf(
        "round %zu, held by the calls / what they carry: resident %.2fx, address space "
        "%.2fx (the engine alone: %.2fx, %.2fx)\n",
        i + 1, (r.peak.resident - r.after.resident) / carried,
        (r.peak.reserved - r.after.reserved) / carried,
        (alone.peak.resident - alone.after.resident) / carried,
        (alone.peak.reserved - alone.after.reserved) / carried);
  }
}

double mean(const std::string& name) {
  auto& t = g_totals[name];
  return t.second ? t.first / t.second : 0;
}

}  // namespace
}  // namespace zorvane::gtk_test

int main(int argc, char** argv) {
  using namespace zorvane::gtk_test;
  benchmark::Initialize(&argc, argv);
  BareTransport backend;
  ShellOptions options;
  options.window_state = false;
  options.pages->add("/bench.html",
                     std::string(kBenchPage) + "<script>" + kNoiseFileScript + "</script>");
  static const std::string big(kBigAnswer, 'x');
  options.granted.push_back("bigread");
  options.commands = [](zorvane::CommandCall& call) {
    if (call.name == "bigread") {
      // As save_to_downloads reads its arguments (what it does with them is not the
      // transport's): the name, then the text, as the command's own copies.
      (void)zorvane::run_on_worker(call, [](zorvane::CommandCall& c) -> zorvane::Reply {
        auto name = zorvane::read_command_arg<std::string>(c, "filename");
        auto data = zorvane::read_command_arg<std::string>(c, "dataB64");
        if (!name || !data) return zorvane::Error{"no arguments"};
        return zorvane::Json(data->size());
      });
      return true;
    }
    if (call.name != "big") return false;
    // As a command body would: on a worker, answering a file-sized text.
    (void)zorvane::run_on_worker(call, [](zorvane::CommandCall&) { return zorvane::Json(big); });
    return true;
  };
  return Shell::run(backend, options, [](Shell& s) {
    g_shell = &s;
    zorvane::WindowOptions window;
    window.label = "main";
    window.url = zorvane::LocalUrl{"/bench.html"};
    window.title = "IPC bench";
    g_window = s.open(std::move(window));
    if (!g_window || !s.ask(g_window, "typeof sequential")) return 1;
    // Every GET gets the big answer's bytes, a POST the count of those it sent (with CORS, for
    // the local page). Made once: the fetch's time is the engine's, not the server's.
    const std::string headers =
        "Content-Type: text/plain; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n"
        "Cache-Control: no-store\r\n";
    const std::string big_answer =
        http_answer("200 OK", headers, "\"" + std::string(kBigAnswer, 'x') + "\"");
    LoopbackServer server([&](const HttpRequest& request) {
      if (!request.head.starts_with("POST")) return big_answer;
      return http_answer("200 OK", headers, std::to_string(request.body_size));
    });
    s.eval(g_window, "window.__bigUrl = '" + server.origin() + "/big';");
    if (in_page("makeFile(" + std::to_string(kFile) + ")") != zorvane::Json(kFileB64)) return 1;
    (void)in_page("sequential(full, 200)");  // warm up both paths
    (void)in_page("sequential(bare, 200)");
    // Before the large bodies, whose memory freed stays with this process to be reused.
    memory_figures();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("full path / bare transport: sequential %.2fx, concurrent %.2fx (target 1.3x)\n",
                mean("full-seq") / mean("bare-seq"), mean("full-conc") / mean("bare-conc"));
    std::printf("big answer / fetch of the same bytes: %.2fx (target 1.5x)\n",
                mean("big") / mean("big-fetch"));
    std::printf("big request / engine POST of the same bytes: %.2fx (target 1.5x)\n",
                mean("big-request") / mean("big-post"));
    benchmark::Shutdown();
    return 0;
  });
}
