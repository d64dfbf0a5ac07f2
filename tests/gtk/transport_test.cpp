// The command transport and the shell's events on the real GTK backend, attacked as a hostile
// page would: a huge key-less body, an over-long one with the key, arguments nested without
// end, and a page on an outside origin in a shell window that wants the shell's events.
// Runs in the program of gtk_shell_test.cpp, on its shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

// This process's resident memory in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

WindowOptions local_window(std::string label, std::string title) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = LocalUrl{"/index.html"};
  options.title = std::move(title);
  options.inner_size = Size{600, 400};
  return options;
}

// An outside origin on 127.0.0.1: "/" is the page, every other GET is a beacon whose query
// is kept.
class BeaconServer {
 public:
  explicit BeaconServer(std::string html) : html_(std::move(html)) {}
  std::string origin() const { return server_.origin(); }
  std::vector<std::string> beacons() const {
    std::lock_guard lock(mutex_);
    return beacons_;
  }

 private:
  std::string html_;
  mutable std::mutex mutex_;
  std::vector<std::string> beacons_;
  LoopbackServer server_{[this](const HttpRequest& request) {
    if (request.path == "/")
      return http_answer("200 OK", "Content-Type: text/html; charset=utf-8\r\n", html_);
    std::lock_guard lock(mutex_);
    beacons_.push_back(request.target.substr(request.target.find('?') + 1));
    return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  }};
};

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// While a 200 MB body without the key arrives from one page, another page's cheap calls are
// answered at once and the program does not take the body into memory. The engine itself
// hands the whole body to this process, in one message read on the main thread, before any
// scheme handler runs: that part is measured with the same body sent to the local origin's
// scheme (whose handler never reads it), and the transport may add no more than 100 MB to it
// and little time (see below). Reading the whole body at once, as before, added its size and
// more than half a second.
TEST(Transport, HugeKeylessBodyNeitherFreezesTheLoopNorFillsMemory) {
  Shell& s = *running_shell();
  WindowRef sender = s.open(local_window("huge-sender", "Huge sender"));
  WindowRef pinger = s.open(local_window("pinger", "Pinger"));
  ASSERT_TRUE(sender && pinger);
  ASSERT_TRUE(s.ask(sender, "typeof window.__ZORVANE__"));
  ASSERT_TRUE(s.ask(pinger, "typeof window.__ZORVANE__"));
  // Calls one after another, for as long as the test lets them; the slowest is kept.
  s.eval(pinger, R"js(
    window.__slowest = 0; window.__pings = 0; window.__stop = false;
    (async function () {
      while (!window.__stop) {
        var t0 = performance.now();
        await window.__ZORVANE__.core.invoke('ping', {});
        window.__slowest = Math.max(window.__slowest, performance.now() - t0);
        window.__pings++;
      }
    })();
  )js");
  ASSERT_TRUE(eventually([&] { return s.ask(pinger, "window.__pings > 20").value_or(false); }));
  s.eval(sender, "window.__huge = new Uint8Array(200 * 1024 * 1024).fill(120), 0;");
  ASSERT_TRUE(s.ask(sender, "window.__huge.length"));

  struct Seen {
    long extra_kib = 0;  // resident memory above the start, at most
    int pings = 0;
    double slowest_ms = 0;
  };
  int run = 0;
  const auto send_huge_body = [&](const std::string& url_expression, Seen& seen) {
    const std::string tag = "huge-" + std::to_string(++run);
    s.eval(pinger, "window.__slowest = 0; window.__pings = 0;");
    ASSERT_TRUE(s.ask(pinger, "window.__pings < 5"));
    const long start = resident_kib();
    long peak = start;
    s.eval(sender, "fetch(" + url_expression +
                       ", { method: 'POST', body: window.__huge }).then("
                       "function (r) { __report('" +
                       tag +
                       "', { status: r.status }); },"
                       "function (e) { __report('" +
                       tag + "', { error: String(e) }); });");
    auto until = Clock::now() + 60s;
    while (!s.rec.wait("report:" + tag, 5ms) && Clock::now() < until)
      peak = std::max(peak, resident_kib());
    ASSERT_TRUE(s.rec.wait("report:" + tag, 1ms)) << "the huge request never ended";
    std::this_thread::sleep_for(200ms);
    auto pings = s.ask(pinger, "[window.__pings, window.__slowest]");
    ASSERT_TRUE(pings);
    seen.extra_kib = peak - start;
    seen.pings = (*pings)[0].get<int>();
    seen.slowest_ms = (*pings)[1].get<double>();
  };
  // After one unmeasured run (the first takes the engine's memory from the system), each kind
  // three times, alternately; the median of each counts (the engine's own pause varies).
  Seen warm_up;
  ASSERT_NO_FATAL_FAILURE(send_huge_body("'/index.html'", warm_up));
  std::vector<Seen> engine_runs(3), transport_runs(3);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(send_huge_body("'/index.html'", engine_runs[i]));
    ASSERT_NO_FATAL_FAILURE(send_huge_body("__ipcUrl + 'ping'", transport_runs[i]));
  }
  const auto median = [](std::vector<Seen> runs) {
    Seen m;
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.extra_kib < b.extra_kib; });
    m.extra_kib = runs[1].extra_kib;
    std::sort(runs.begin(), runs.end(),
              [](auto& a, auto& b) { return a.slowest_ms < b.slowest_ms; });
    m.slowest_ms = runs[1].slowest_ms;
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.pings < b.pings; });
    m.pings = runs[1].pings;
    return m;
  };
  const Seen engine = median(engine_runs), transport = median(transport_runs);
  s.eval(pinger, "window.__stop = true;");
  // Dropped unanswered, as a call without the key is: the fetch fails.
  EXPECT_TRUE(s.rec.wait("report:huge-7", 1ms).value_or(Json()).contains("error"));
  std::printf(
      "200 MB body, first run to the local scheme: %ld MiB more resident at most, "
      "slowest call %.1f ms\n",
      warm_up.extra_kib / 1024, warm_up.slowest_ms);
  for (const auto& [what, seen] : {std::pair{"local scheme (the engine alone)", engine},
                                   std::pair{"command transport", transport}})
    std::printf(
        "200 MB body to the %s: %ld MiB more resident at most, %d calls meanwhile, "
        "slowest %.1f ms\n",
        what, seen.extra_kib / 1024, seen.pings, seen.slowest_ms);
  EXPECT_GT(transport.pings, 5);
  // The engine's pause for the cross-origin transport scheme runs 80-170 ms longer than for
  // the local page's own scheme here even when the handler's reads never pause the loop for
  // more than 20 ms; reading the whole body at once added 600 ms and more. The margin leaves
  // room for a loaded machine.
  EXPECT_LT(transport.slowest_ms, engine.slowest_ms + 500);
  EXPECT_LT(transport.extra_kib, engine.extra_kib + 100 * 1024);
  s.close(sender);
  s.close(pinger);
}

// The bound still carries the largest real call (a 25 MB file as Base64 is about 35 MB); past
// it, a call with the key gets a refusal that says why.
TEST(Transport, BodiesPastTheBoundAreRefusedWithTheReason) {
  Shell& s = *running_shell();
  WindowRef w = s.open(local_window("bound", "Bound"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(s.ask(w, "typeof window.__ZORVANE__"));
  s.eval(w, R"js(
    var core = window.__ZORVANE__.core, settle = function (what, call) {
      call.then(function (v) { __report(what, { value: v }); },
                function (e) { __report(what, { error: e }); });
    };
    settle('largest', core.invoke('ping', { dataB64: 'QUJD'.repeat(36e6 / 4) }));
    settle('over', core.invoke('echo', { dataB64: 'QUJD'.repeat(41 * 1024 * 1024 / 4) }));
  )js");
  EXPECT_EQ(s.rec.wait("report:largest", 60s).value_or(Json()), (Json{{"value", nullptr}}));
  EXPECT_EQ(s.rec.wait("report:over", 60s).value_or(Json()),
            (Json{{"error", "Command echo refused: its request is larger than 40 MiB"}}));
  s.close(w);
}

// Arguments nested without end are refused before anything copies or writes them; the limit
// still lets a deep but bounded payload through to the page's listeners.
TEST(Transport, ArgumentsNestedTooDeepAreRefusedAndTheProgramLives) {
  Shell& s = *running_shell();
  WindowRef w = s.open(local_window("deep", "Deep"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(s.ask(w, "typeof window.__ZORVANE__"));
  s.eval(w, R"js(
    var depth = 200000;
    var body = '{"key":' + JSON.stringify(__testKey) + ',"args":{"event":"shell:deep","payload":' +
               '['.repeat(depth) + ']'.repeat(depth) + '}}';
    fetch(__ipcUrl + encodeURIComponent('plugin:event|emit'), { method: 'POST', body: body })
      .then(function (r) { return r.json().then(function (v) { __report('too-deep', { status: r.status, value: v }); }); },
            function (e) { __report('too-deep', { error: String(e) }); });
  )js");
  EXPECT_EQ(
      s.rec.wait("report:too-deep", 30s).value_or(Json()),
      (Json{{"status", 400},
            {"value",
             "invalid args for command `plugin:event|emit`: nested deeper than 512 levels"}}));

  // 511 arrays in the arguments' object: 512 levels, the most that is read.
  s.eval(w, R"js(
    var events = window.__ZORVANE__.event, payload = [];
    for (var i = 1; i < 511; i++) payload = [payload];
    events.listen('shell:deep', function (e) {
      var depth = 0;
      for (var v = e.payload; Array.isArray(v); v = v[0]) depth++;
      __report('deep-heard', depth);
    }).then(function () { return events.emit('shell:deep', payload); })
      .catch(function (e) { __report('deep-heard', { error: e }); });
  )js");
  EXPECT_EQ(s.rec.wait("report:deep-heard", 30s).value_or(Json()), 511);
  EXPECT_EQ(s.ask(w, "1 + 1"), Json(2));
  s.close(w);
}

// An outside page in the sign-in window, with the shell's scripts, that replaced the
// built-ins the dispatcher could use and asks for the events itself, hears nothing; the main
// window's page hears both the deep link and the page's own event.
constexpr const char* kForeignPage =
    R"html(<!doctype html><meta charset="utf-8"><title>Foreign</title>
<script>
var seen = [], z = window.__ZORVANE__, api = typeof z;
var keep = function (via) { return function (e) { seen.push({ via: via, event: e && e.event, payload: e && e.payload }); }; };
var mapForEach = Map.prototype.forEach, arrayForEach = Array.prototype.forEach;
Map.prototype.forEach = function (fn, self) {
  seen.push({ via: 'Map.forEach' });
  try { fn.call(self, { event: 'deep-link://new-url', handler: keep('fake entry') }, 99); } catch (e) {}
  return mapForEach.call(this, fn, self);
};
Array.prototype.forEach = function (fn, self) {
  seen.push({ via: 'Array.forEach' });
  return arrayForEach.call(this, fn, self);
};
// A listener lives in the page until the refusal of its listen call arrives; asking again at
// once keeps one there all the time, so a delivery to this page would reach it.
var again = function (event) {
  z.event.listen(event, keep('listen')).catch(function () { again(event); });
};
if (z) {
  again('deep-link://new-url');
  again('shell:secret');
}
var n = 0;
setInterval(function () {
  fetch('/seen?' + (n++) + '&' + encodeURIComponent(JSON.stringify({ api: api, seen: seen })));
}, 100);
</script>)html";

TEST(Events, OnlyPagesTheAccessRuleLetsListenHearTheShellsEvents) {
  Shell& s = *running_shell();
  BeaconServer foreign(kForeignPage);
  WindowRef main = s.open(local_window("main", "Main page"));
  ASSERT_TRUE(main);
  WindowOptions popup;
  popup.label = "oauth";
  popup.url = WebUrl{nimbra::url::parse(foreign.origin() + "/").value()};
  popup.title = "Sign in";
  popup.inner_size = Size{500, 400};
  WindowRef oauth = s.open(std::move(popup));
  ASSERT_TRUE(oauth);

  // The outside page runs with the shell's scripts before anything is sent.
  const auto beacon = [](const std::string& query) {
    std::string json = percent_decoded(query.substr(query.find('&') + 1));
    return std::make_pair(std::stoi(query.substr(0, query.find('&'))), Json::parse(json));
  };
  ASSERT_TRUE(eventually([&] { return !foreign.beacons().empty(); }, 15s));
  EXPECT_EQ(beacon(foreign.beacons().back()).second["api"], "object");

  ASSERT_TRUE(s.ask(main, "typeof window.__ZORVANE__"));
  s.eval(main, R"js(
    var events = window.__ZORVANE__.event, heard = function (e) {
      __report('main-heard', { event: e.event, payload: e.payload });
    };
    Promise.all([events.listen('deep-link://new-url', heard), events.listen('shell:secret', heard)])
      .then(function () { __report('main-listening', true); },
            function (e) { __report('main-listening', { error: e }); });
  )js");
  ASSERT_EQ(s.rec.wait("report:main-listening").value_or(Json()), true);
  const Json link = Json::array({"nimbra://oauth-complete?code=1234"});
  ASSERT_TRUE(emit_event(s.app, kDeepLinkEvent, link).ok());
  s.eval(main, "window.__ZORVANE__.event.emit('shell:secret', { mail: 'mailto:ann@example.com' })");

  const auto heard = [&](const char* event) {
    return s.rec.wait("report:main-heard", 15s, [&](const Json& v) { return v["event"] == event; });
  };
  EXPECT_EQ(heard("deep-link://new-url").value_or(Json())["payload"], link);
  EXPECT_EQ(heard("shell:secret").value_or(Json())["payload"],
            (Json{{"mail", "mailto:ann@example.com"}}));

  // Beacons sent well after both events were delivered: the outside page saw nothing.
  const int sent = static_cast<int>(foreign.beacons().size());
  ASSERT_TRUE(eventually([&] { return foreign.beacons().size() > static_cast<size_t>(sent + 5); }));
  for (const auto& query : foreign.beacons()) {
    auto [n, report] = beacon(query);
    EXPECT_EQ(report["seen"], Json::array()) << n << ": " << report.dump();
  }
  s.close(oauth);
  s.close(main);
}

}  // namespace
}  // namespace zorvane::gtk_test
