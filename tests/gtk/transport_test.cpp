// The command transport and the shell's events on the real GTK backend, attacked as a hostile
// page would: a huge key-less body, many calls without the key at once, long bodies with and
// without the key, arguments nested without end, and a page on an outside origin in a shell
// window that wants the shell's events.
// Runs in the program of gtk_shell_test.cpp, on its shell.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

WindowOptions local_window(std::string label, std::string title) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = LocalUrl{"/index.html"};
  options.title = std::move(title);
  options.inner_size = Size{600, 400};
  return options;
}

// A window on the local page whose shell scripts have run; none when it did not open.
WindowRef open_local(Shell& s, std::string label, std::string title) {
  WindowRef w = s.open(local_window(std::move(label), std::move(title)));
  if (!w || !s.ask(w, "typeof window.__ZORVANE__")) return nullptr;
  return w;
}

// An outside origin on 127.0.0.1: "/" is the page, "/seen?..." a beacon whose query is kept
// (a request the engine gave up on, with no head, is none).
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
    if (request.path == "/seen") {
      std::lock_guard lock(mutex_);
      beacons_.push_back(request.target.substr(request.target.find('?') + 1));
    }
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

// Many calls without the key, or with a wrong one, at once: each is judged by its first part
// and dropped, and holds no more than what was read of it meanwhile. A zero-filled buffer of
// 1 MiB for each call, as before, cost 200 MB and more for 500 of them. It runs in a program
// of its own, where no large body has left memory behind to be reused.
TEST(Transport, ManyCallsWithoutTheKeyAddLittleToThisProcess) {
  Shell& s = *running_shell();
  WindowRef w = open_local(s, "many", "Many");
  ASSERT_TRUE(w);
  s.eval(w, R"js(
    window.__many = function (tag, url, body, n) {
      var all = [];
      for (var i = 0; i < n; i++)
        all.push(fetch(url, { method: 'POST', body: body }).then(function () { return 1; },
                                                                 function () { return 0; }));
      Promise.all(all).then(function (ok) {
        __report(tag, ok.reduce(function (a, b) { return a + b; }, 0));
      });
    };
  )js");
  struct Kind {
    const char* what;
    std::string url, body;
    int calls;
    bool answered;  // the engine's own scheme answers; the transport drops them
  };
  const Kind kinds[] = {
      {"1-byte POSTs to the local scheme (the engine alone)", "'/index.html'", "x", 500, true},
      {"1-byte POSTs without the key", "__ipcUrl + 'ping'", "x", 500, false},
      {"calls with a wrong key", "__ipcUrl + 'ping'", R"({"key":"0123","args":{}})", 2000, false},
  };
  // Each kind once, after one unmeasured run of the engine's own (which takes the engine's
  // memory from the system). Only the first run of a kind shows what it takes: the memory
  // freed after it stays with this process and serves the next one.
  std::map<std::string, long> rise;
  int run = 0;
  for (const Kind* k : {&kinds[0], &kinds[0], &kinds[1], &kinds[2]}) {
    const std::string tag = "many-" + std::to_string(++run);
    s.eval(w, "__many('" + tag + "', " + k->url + ", " + Json(k->body).dump() + ", " +
                  std::to_string(k->calls) + ")");
    const long extra = peak_rise_kib(s, tag);
    ASSERT_GE(extra, 0) << k->what;
    EXPECT_EQ(s.rec.wait("report:" + tag, 1ms).value_or(Json()), k->answered ? k->calls : 0)
        << k->what;
    rise[k->what] = extra;
  }
  for (const Kind& k : kinds)
    std::printf("%d %s at once: %ld MiB more resident at most\n", k.calls, k.what,
                rise[k.what] / 1024);
  EXPECT_LT(rise[kinds[1].what], 100 * 1024);
  EXPECT_LT(rise[kinds[2].what], 100 * 1024);
  EXPECT_EQ(s.ask(w, "1 + 1"), Json(2));
  s.close(w);
}

// While a 200 MB body without the key arrives from one page, another page's cheap calls are
// still answered, the request is dropped, and the program does not take the body into memory.
// The engine itself hands the whole body to this process, in one message read on the main
// thread, before any scheme handler runs: that part is measured with the same body sent to the
// local origin's scheme (whose handler never reads it). Reading the whole body at once, as
// before, added at least the body's size to it. What the transport adds to the engine's pause
// and memory is bench/bodies_bench.cpp's to measure.
TEST(Transport, HugeKeylessBodyNeitherFreezesTheLoopNorFillsMemory) {
  Shell& s = *running_shell();
  WindowRef sender = s.open(local_window("huge-sender", "Huge sender"));
  ASSERT_TRUE(sender);
  Pinger pinger(s, "pinger");
  ASSERT_TRUE(pinger.running());
  ASSERT_TRUE(s.ask(sender, "typeof window.__ZORVANE__"));
  constexpr long kBodyKib = 200 * 1024;
  s.eval(sender,
         "window.__huge = new Uint8Array(" + std::to_string(kBodyKib) + " * 1024).fill(120), 0;");
  ASSERT_TRUE(s.ask(sender, "window.__huge.length"));

  struct Seen {
    long extra_kib = 0;  // resident memory above the start, at most
    Json answer;         // the fetch's end
    int pings = 0;       // the other page's calls answered since it began
  };
  int run = 0;
  const auto send_huge_body = [&](const std::string& url_expression, Seen& seen) {
    const std::string tag = "huge-" + std::to_string(++run);
    ASSERT_TRUE(pinger.restart());
    s.eval(sender, "fetch(" + url_expression +
                       ", { method: 'POST', body: window.__huge }).then("
                       "function (r) { __report('" +
                       tag +
                       "', { status: r.status }); },"
                       "function (e) { __report('" +
                       tag + "', { error: String(e) }); });");
    seen.extra_kib = peak_rise_kib(s, tag);
    ASSERT_GE(seen.extra_kib, 0) << "the huge request never ended";
    seen.answer = s.rec.wait("report:" + tag, 1ms).value_or(Json());
    seen.pings = pinger.seen().pings;
  };
  // One unmeasured run first: the first takes the engine's memory from the system.
  Seen warm_up, engine, transport;
  ASSERT_NO_FATAL_FAILURE(send_huge_body("'/index.html'", warm_up));
  ASSERT_NO_FATAL_FAILURE(send_huge_body("'/index.html'", engine));
  ASSERT_NO_FATAL_FAILURE(send_huge_body("__ipcUrl + 'ping'", transport));
  std::printf(
      "200 MB body: %ld MiB more resident at most to the local scheme (the engine alone), "
      "%ld MiB to the command transport\n",
      engine.extra_kib / 1024, transport.extra_kib / 1024);
  // Dropped unanswered, as a call without the key is: the fetch fails.
  EXPECT_TRUE(transport.answer.contains("error")) << transport.answer.dump();
  EXPECT_TRUE(engine.answer.contains("status")) << engine.answer.dump();
  EXPECT_GT(transport.pings, 0);
  EXPECT_LT(transport.extra_kib - engine.extra_kib, kBodyKib);
  EXPECT_EQ(s.ask(sender, "1 + 1"), Json(2));
  s.close(sender);
}

// A call with the key is read whole, however long (the old bound was 40 MiB); a refused one
// gets the access rule's answer whatever its size, and one without the key is dropped.
const bool kSizeCommand = [] {
  test_commands()["size"] = [](CommandCall& call) {
    resolve_command(call, Json(call.args.value("dataB64", "").size()));
  };
  return true;
}();

TEST(Transport, LongBodiesAreReadWholeOnlyForACallThatPasses) {
  ASSERT_TRUE(kSizeCommand);
  Shell& s = *running_shell();
  WindowRef w = open_local(s, "long", "Long");
  ASSERT_TRUE(w);
  s.eval(w, R"js(
    var core = window.__ZORVANE__.core, settle = function (what, call) {
      call.then(function (v) { __report(what, { value: v }); },
                function (e) { __report(what, { error: String(e) }); });
    };
    var long = 'QUJD'.repeat(48 * 1024 * 1024 / 4);
    settle('passes', core.invoke('size', { dataB64: long }));
    settle('refused', core.invoke('not_granted', { dataB64: long }));
    settle('no-key', fetch(__ipcUrl + 'size', { method: 'POST',
                                                body: JSON.stringify({ args: { dataB64: long } }) }));
  )js");
  EXPECT_EQ(s.rec.wait("report:passes", 60s).value_or(Json()), (Json{{"value", 48 << 20}}));
  EXPECT_EQ(s.rec.wait("report:refused", 60s).value_or(Json()),
            (Json{{"error", "Command not_granted not allowed by ACL"}}));
  EXPECT_TRUE(s.rec.wait("report:no-key", 60s).value_or(Json()).contains("error"));
  s.close(w);
}

// Many granted calls of 17 KiB at once (just past the first part: each is read in two steps)
// hold address space after what they carry. A buffer of 256 MiB for each, as before, took
// 50 GB for 500 of them, which a desktop with strict overcommit refuses. What stays after
// them does not count (the worker pool's new threads, say), only what they held.
TEST(Transport, ManyGrantedCallsReserveWhatTheyCarry) {
  ASSERT_TRUE(kSizeCommand);
  Shell& s = *running_shell();
  WindowRef w = open_local(s, "granted", "Granted");
  ASSERT_TRUE(w);
  constexpr int kCalls = 500;
  constexpr long kCallKib = 17;
  const long start = resident_kib("VmSize:");
  long peak = start;
  s.eval(w, "var text = 'Q'.repeat(" + std::to_string(kCallKib << 10) +
                "), all = [];"
                "for (var i = 0; i < " +
                std::to_string(kCalls) +
                "; i++)"
                "  all.push(window.__ZORVANE__.core.invoke('size', { dataB64: text }));"
                "Promise.all(all).then(function (s) { __report('granted', s.length); },"
                "                      function (e) { __report('granted', String(e)); });");
  std::optional<Json> done;
  const auto until = Clock::now() + 60s;
  while (!(done = s.rec.wait("report:granted", 2ms)) && Clock::now() < until)
    peak = std::max(peak, resident_kib("VmSize:"));
  ASSERT_EQ(done.value_or(Json()), kCalls);
  const long held = peak - resident_kib("VmSize:");
  std::printf("%d granted calls of %ld KiB at once held %ld MiB of address space at most\n", kCalls,
              kCallKib, held / 1024);
  EXPECT_LT(held, 64 * kCalls * kCallKib);
  s.close(w);
}

// Arguments nested without end are refused before anything copies or writes them; the limit
// still lets a deep but bounded payload through to the page's listeners.
TEST(Transport, ArgumentsNestedTooDeepAreRefusedAndTheProgramLives) {
  Shell& s = *running_shell();
  WindowRef w = open_local(s, "deep", "Deep");
  ASSERT_TRUE(w);
  s.eval(w, R"js(
    var depth = 200000;
    var body = '{"key":' + JSON.stringify(__testKey) + ',"args":{"event":"shell:deep","payload":' +
               '['.repeat(depth) + ']'.repeat(depth) + '}}';
    fetch(__ipcUrl + encodeURIComponent('plugin:event|emit'),
          { method: 'POST', body: body, headers: { 'Content-Type': __callType } })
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

// Every kind of body a page can send, to both of the program's schemes, from the page and
// from a sandboxed frame: the engine cannot give a body that holds a Blob (asking for it
// ended the program), so no request but core.js's is read. Each goes unanswered by the
// transport, whatever it holds; the local origin answers them all as it answers any request.
TEST(Transport, EveryKindOfBodyLeavesTheProgramRunning) {
  Shell& s = *running_shell();
  WindowRef w = open_local(s, "bodies", "Bodies");
  ASSERT_TRUE(w);
  s.eval(w, R"js((async function () {
    var call = '{"key":' + JSON.stringify(__testKey) + ',"args":{"what":"leak","value":1}}';
    var form = function (value) { var f = new FormData(); f.append('a', value); return f; };
    var kinds = {
      'text': function () { return 'x'; },
      'Blob': function () { return new Blob(['x']); },
      'Blob of a whole call': function () { return new Blob([call]); },
      'Blob typed as text': function () { return new Blob([call], { type: 'text/plain;charset=UTF-8' }); },
      'empty Blob': function () { return new Blob([]); },
      'File': function () { return new File([call], 'call.json'); },
      'FormData': function () { return form('b'); },
      'FormData with a Blob': function () { return form(new Blob(['x'])); },
      'URLSearchParams': function () { return new URLSearchParams('a=b'); },
      'ArrayBuffer': function () { return new TextEncoder().encode(call).buffer; },
      'Uint8Array': function () { return new TextEncoder().encode(call); },
      'DataView': function () { return new DataView(new TextEncoder().encode(call).buffer); },
      'ReadableStream': function () {
        return new ReadableStream({ start: function (c) { c.enqueue(new Uint8Array([120])); c.close(); } });
      }
    };
    var urls = { bridge: __ipcUrl + 'report', local: '/index.html' }, seen = {};
    var xhr = function (url, body) {
      return new Promise(function (done) {
        var x = new XMLHttpRequest();
        x.open('POST', url);
        x.onloadend = function () { done(x.status || 'failed'); };
        x.send(body);
      });
    };
    for (var u in urls) {
      for (var k in kinds) {
        var init = { method: 'POST', body: kinds[k](), duplex: 'half' };
        // A Blob under the Content-Type of a call, without the key.
        if (k === 'Blob typed as text') init.headers = { 'Content-Type': 'text/plain;charset=UTF-8;key=' };
        try { seen[u + ' fetch ' + k] = (await fetch(urls[u], init)).status; }
        catch (e) { seen[u + ' fetch ' + k] = 'failed'; }
      }
      seen[u + ' XHR Blob'] = await xhr(urls[u], new Blob([call]));
      seen[u + ' XHR text'] = await xhr(urls[u], call);
      try { seen[u + ' beacon'] = navigator.sendBeacon(urls[u], new Blob([call])); }
      catch (e) { seen[u + ' beacon'] = e.name; }
    }
    __report('bodies', seen);
  })())js");
  Json expected = Json::object();
  for (const char* kind :
       {"text", "Blob", "Blob of a whole call", "Blob typed as text", "empty Blob", "File",
        "FormData", "FormData with a Blob", "URLSearchParams", "ArrayBuffer", "Uint8Array",
        "DataView", "ReadableStream"}) {
    expected[std::string("bridge fetch ") + kind] = "failed";
    // The engine sends no stream to a scheme handler of the program's.
    expected[std::string("local fetch ") + kind] =
        std::string(kind) == "ReadableStream" ? Json("failed") : Json(200);
  }
  // The engine sends no Blob over XHR to a scheme of the program's, and no beacon at all.
  expected.update({{"bridge XHR Blob", "failed"},
                   {"bridge XHR text", "failed"},
                   {"local XHR Blob", 200},
                   {"local XHR text", 200},
                   {"bridge beacon", "TypeError"},
                   {"local beacon", "TypeError"}});
  const Json seen = s.rec.wait("report:bodies", 60s).value_or(Json());
  for (const auto& [what, outcome] : expected.items())
    EXPECT_EQ(seen.value(what, Json()), outcome) << what;

  // A frame without the page's origin, with nothing to lose.
  s.eval(w, R"js((function () {
    var f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.srcdoc = '<script>fetch(' + JSON.stringify(__ipcUrl + 'report') + ', { method: "POST", ' +
      'body: new Blob(["x"]) }).then(function (r) { return r.status; }, function () { return "failed"; })' +
      '.then(function (v) { parent.postMessage({ report: ["frame-blob", v] }, "*"); });</script>';
    document.body.appendChild(f);
  })())js");
  EXPECT_EQ(s.rec.wait("report:frame-blob", 30s).value_or(Json()), "failed");
  EXPECT_TRUE(s.rec.all("report:leak").empty());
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
