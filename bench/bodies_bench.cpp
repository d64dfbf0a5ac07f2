// What big request bodies cost the main loop and this process's memory on the real GTK backend,
// each beside the engine's own cost for the same body, measured in the same run:
//
// - a 200 MB body without the key to the command transport (judged by its first part and
//   dropped), beside the same body to the local page's own scheme, whose handler never reads
//   it: the engine hands the whole body to this process before any handler runs either way.
//   Figures: the resident memory above the start, at most, and the slowest of another page's
//   cheap calls meanwhile;
// - the page's save of a 100 MB request (the Base64 of a 75 MB file) through the bridge and the
//   real save panel, beside the same text posted to the transport without the key. Figures:
//   the main loop's longest pause and the slowest of another page's calls.
//
// Needs a display and a session bus:
//
//   tests/gtk/run-under-x.sh build-rel/bench/nimbra_bench_bodies
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "src/commands.h"
#include "tests/gtk/gtk_harness.h"
#include "tests/gtk/gtk_widgets.h"
#include "zorvane/gtk/gtk_backend.h"

namespace zorvane::gtk_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHugeBody = 200u << 20;
constexpr size_t kFile = 75'000'000;  // the saved file; its Base64 is 100,000,000 bytes

Shell* g_shell = nullptr;
WindowRef g_sender;
Pinger* g_pinger = nullptr;
LoopProbe* g_loop = nullptr;
int g_runs = 0;

// Per benchmark: the sum of each figure over its iterations, and their count.
struct Figures {
  double memory_mib = 0, slowest_call_ms = 0, loop_ms = 0;
  int iterations = 0;
  double mean(double Figures::*figure) const { return iterations ? this->*figure / iterations : 0; }
};
std::map<std::string, Figures> g_figures;

void record(benchmark::State& state, const std::string& key, double memory_mib,
            double slowest_call_ms, double loop_ms) {
  Figures& f = g_figures[key];
  f.memory_mib += memory_mib;
  f.slowest_call_ms += slowest_call_ms;
  f.loop_ms += loop_ms;
  f.iterations += 1;
  state.SetIterationTime(slowest_call_ms / 1000);
  state.counters["resident_MiB"] = f.mean(&Figures::memory_mib);
  state.counters["loop_pause_ms"] = f.mean(&Figures::loop_ms);
}

// Sends `body_expression` (the page's) by POST to `url_expression` and waits for the fetch to
// settle; the figures are those of the while.
void send(benchmark::State& state, const std::string& key, const std::string& url_expression,
          const std::string& body_expression) {
  Shell& s = *g_shell;
  for (auto _ : state) {
    const std::string tag = "sent-" + std::to_string(++g_runs);
    if (!g_pinger->restart()) return state.SkipWithError("the pinging page stopped");
    (void)g_loop->take();
    s.eval(g_sender, "fetch(" + url_expression + ", { method: 'POST', body: " + body_expression +
                         " }).then(function () { __report('" + tag +
                         "', 1); }, function () { __report('" + tag + "', 0); });");
    const long rise = peak_rise_kib(s, tag, std::chrono::seconds(120));
    if (rise < 0) return state.SkipWithError("the request never ended");
    // The call that waited through the longest pause is answered by now.
    eventually([] { return g_pinger->seen().pings > 0; }, std::chrono::seconds(5));
    record(state, key, rise / 1024.0, g_pinger->seen().slowest_ms, g_loop->take());
  }
}

void BM_HugeBodyToLocalScheme(benchmark::State& state) {
  send(state, "huge-local", "'/index.html'", "window.__huge");
}
void BM_HugeBodyToTransport(benchmark::State& state) {
  send(state, "huge-transport", "__ipcUrl + 'ping'", "window.__huge");
}
void BM_BigBodyWithoutTheKey(benchmark::State& state) {
  send(state, "big-keyless", "__ipcUrl + 'save_to_downloads'", "window.__fileB64");
}

std::string active_window() {
  return sh("xdotool getactivewindow 2>/dev/null");
}

// The save through the bridge and the panel, answered with Enter as soon as it has the keys.
void BM_BigSave(benchmark::State& state) {
  Shell& s = *g_shell;
  const fs::path saved = *downloads_folder(s.app) / "big-file.bin";
  for (auto _ : state) {
    const std::string tag = "saved-" + std::to_string(++g_runs);
    if (!g_pinger->restart()) return state.SkipWithError("the pinging page stopped");
    (void)g_loop->take();
    const std::string before = active_window();
    s.eval(g_sender,
           "window.__ZORVANE__.core.invoke('save_to_downloads', { filename: "
           "'big-file.bin', dataB64: window.__fileB64 }).then(function (v) { __report('" +
               tag + "', v); }, function (e) { __report('" + tag + "', String(e)); });");
    std::string panel;
    if (!eventually(
            [&] {
              panel = active_window();
              return !panel.empty() && panel != before;
            },
            std::chrono::seconds(60)))
      return state.SkipWithError("no save panel");
    const Pinger::Seen until_panel = g_pinger->seen();
    double loop_ms = g_loop->take();
    if (!wait_for_file_chooser(s)) return state.SkipWithError("the panel took no keys");
    sh("xdotool windowactivate --sync " + panel + " >/dev/null 2>&1; xdotool key Return");
    if (s.rec.wait("report:" + tag, std::chrono::seconds(60)).value_or(Json()) != "big-file.bin")
      return state.SkipWithError("the save failed");
    const Pinger::Seen after_panel = g_pinger->seen();
    loop_ms = std::max(loop_ms, g_loop->take());
    fs::remove(saved);
    record(state, "big-save", 0, std::max(until_panel.slowest_ms, after_panel.slowest_ms), loop_ms);
  }
}

BENCHMARK(BM_HugeBodyToLocalScheme)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeBodyToTransport)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigBodyWithoutTheKey)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigSave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double ratio(const std::string& a, const std::string& b, double Figures::*figure) {
  const double under = g_figures[b].mean(figure);
  return under > 0 ? g_figures[a].mean(figure) / under : 0;
}

}  // namespace
}  // namespace zorvane::gtk_test

int main(int argc, char** argv) {
  using namespace zorvane::gtk_test;
  namespace fs = std::filesystem;
  benchmark::Initialize(&argc, argv);
  // The save panel starts in Downloads, which GLib knows only from the user-dirs file, read
  // when the backend starts.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && std::getenv("HOME")) {
    fs::create_directories(fs::path(std::getenv("HOME")) / "Downloads");
    fs::create_directories(config);
    std::ofstream(fs::path(config) / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }
  zorvane::gtk::GtkBackend backend({});
  ShellOptions options;
  options.window_state = false;
  options.pages->add("/index.html",
                     "<!doctype html><meta charset=utf-8><title>Bodies bench</title>"
                     "<body style='background:#2b6'><script>" +
                         std::string(kNoiseFileScript) + "</script>");
  options.granted.push_back("save_to_downloads");
  options.commands = [](zorvane::CommandCall& call) {
    if (call.name != "save_to_downloads") return false;
    (void)zorvane::run_on_worker(call, nimbra::commands::save_to_downloads);
    return true;
  };
  return Shell::run(backend, options, [](Shell& s) {
    g_shell = &s;
    zorvane::WindowOptions window;
    window.label = "sender";
    window.url = zorvane::LocalUrl{"/index.html"};
    window.title = "Sender";
    window.inner_size = zorvane::Size{600, 400};
    g_sender = s.open(std::move(window));
    if (!g_sender || !s.ask(g_sender, "typeof window.__ZORVANE__")) return 1;
    s.eval(g_sender, "window.__huge = new Uint8Array(" + std::to_string(kHugeBody) +
                         ").fill(120); window.__fileB64 = noiseFileBase64(" +
                         std::to_string(kFile) + "); __report('made', window.__fileB64.length);");
    if (!s.rec.wait("report:made", std::chrono::seconds(120))) return 1;
    Pinger pinger(s, "pinger");
    if (!pinger.running()) return 1;
    LoopProbe loop(s);
    g_pinger = &pinger;
    g_loop = &loop;
    // One unmeasured run: the first takes the engine's memory from the system.
    const std::string tag = "warm-up";
    s.eval(g_sender,
           "fetch('/index.html', { method: 'POST', body: window.__huge }).then("
           "function () { __report('warm-up', 1); }, function () { __report('warm-up', "
           "0); });");
    if (!s.rec.wait("report:" + tag, std::chrono::seconds(120))) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Memory as two figures: after the first run, the engine's own rise is mostly memory the
    // process already holds, and near nothing makes a ratio of noise.
    std::printf(
        "200 MB body without the key, command transport / local scheme (the engine alone): "
        "slowest call %.2fx, longest loop pause %.2fx; resident memory +%.0f MiB / +%.0f MiB\n",
        ratio("huge-transport", "huge-local", &Figures::slowest_call_ms),
        ratio("huge-transport", "huge-local", &Figures::loop_ms),
        g_figures["huge-transport"].mean(&Figures::memory_mib),
        g_figures["huge-local"].mean(&Figures::memory_mib));
    std::printf(
        "100 MB save through the bridge and the panel / the engine's own pause for that body: "
        "longest loop pause %.2fx, slowest call %.2fx\n",
        ratio("big-save", "big-keyless", &Figures::loop_ms),
        ratio("big-save", "big-keyless", &Figures::slowest_call_ms));
    g_pinger = nullptr;
    g_loop = nullptr;
    benchmark::Shutdown();
    return 0;
  });
}
