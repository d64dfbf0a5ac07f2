// The shell on the real GTK backend, driven through its public API and the desktop's own
// tools (xdotool, xclip, gdbus, a StatusNotifierWatcher of our own). One app runs for the
// whole program; the tests run on its driver thread. Run under run-under-x.sh: CTest runs each
// test as a program of its own there (--gtest_filter), so a test starts on a fresh shell.
//
// The program is also its own second instance: `--second-launch LINK...` forwards links to
// the running one, `--quiet-start ID` opens one window under another application id and
// ends once its page has loaded (for what a start writes to standard error).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "config/assets.h"
#include "tests/gtk/gtk_harness.h"
#include "tests/gtk/gtk_widgets.h"
#include "zorvane/gtk/gtk_backend.h"
#include "zorvane/png.h"

namespace zorvane::gtk_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test reaches the app through this pointer, which main's driver sets just before
// RUN_ALL_TESTS, so the tests only run on the driver thread of Shell::run, and the shell lives for
// the whole run.
Shell* g_shell = nullptr;
// Points at main's own PageServer, which lives on main's stack until Shell::run returns and so
// outlasts every test.
PageServer* g_server = nullptr;
// The program's resolved path: second instances are spawned from it, and main writes it into the
// Exec line of the desktop files.
std::string g_self;  // this program

// The temporary folder is TMPDIR when it is set, otherwise /tmp.
fs::path temp_dir() {
  return fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
}

// Creates or truncates the file and writes the bytes as they are; when the path cannot be opened,
// nothing is written and nothing is reported.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// printf %s writes the text verbatim, with no added newline and no reading of backslashes or
// percent signs; quoted() keeps it one shell word, even with quotes or newlines in it.
void put_clipboard(const std::string& text) {
  sh("printf %s " + quoted(text) + " | xclip -selection clipboard -i >/dev/null 2>&1");
  // xclip serves the selection from a process of its own, which takes it over a moment after
  // the command returns: wait until the clipboard holds the new text.
  eventually([&] { return sh("xclip -selection clipboard -o 2>/dev/null") == text; }, 5s);
}

// Focuses the X window and types the keys (xdotool key names).
void type_keys(const std::string& xid, const std::string& keys) {
  // windowactivate --sync returns only once the window has the focus, so no key goes elsewhere.
  // `keys` is passed unquoted, so each space-separated name becomes its own xdotool argument,
  // typed 60 ms apart.
  sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool key --delay 60 " + keys);
}

// Every window opened through this gets 800 x 600; the state test relies on that default to see a
// restored size.
WindowOptions window(std::string label, std::string path, std::string title) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = LocalUrl{std::move(path)};
  options.title = std::move(title);
  options.inner_size = Size{800, 600};
  return options;
}

// ---------------------------------------------------------------------------------------
// Pages

constexpr const char* kFramePage = R"html(<!doctype html><meta charset="utf-8"><title>Frame</title>
<script>
var NAME = 'NAME_HERE';
parent.postMessage({ ready: true }, '*');
window.addEventListener('message', function (e) {
  if (!e.data || !e.data.key) return;
  var body = JSON.stringify({ key: e.data.key, args: { what: 'leak', value: NAME } });
  fetch(e.data.url + 'report', { method: 'POST', body: body,
                                 headers: { 'Content-Type': e.data.type } }).then(function (r) {
    return r.json().then(function (v) {
      parent.postMessage({ report: ['frame-answer', { frame: NAME, status: r.status, value: v }] }, '*');
    });
  }).catch(function (err) {
    parent.postMessage({ report: ['frame-answer', { frame: NAME, error: String(err) }] }, '*');
  });
});
</script>)html";

// The placeholder occurs once in kFramePage and is 9 characters long; the name lands inside a
// single-quoted JavaScript string. For example, "http" gives var NAME = 'http'.
std::string frame_page(const std::string& name) {
  std::string page = kFramePage;
  page.replace(page.find("NAME_HERE"), 9, name);
  return page;
}

// `foreign_origin` is where the IPC page's first frame comes from. PageServer gives every GET the
// same page, so the /frame.html path only has to reach it.
void add_pages(PageTable& pages, const std::string& foreign_origin) {
  pages.add("/index.html",
            "<!doctype html><meta charset=utf-8><title>Index</title><body style='background:#2b6'>"
            "<h1>Nimbra GTK test</h1>");
  // The head script reports before the body exists: `__order` shows which document-start scripts
  // ran first, and the paragraph's non-ASCII text shows which charset the engine used. The iframe
  // checks that the bundles stay out of subframes.
  pages.add("/first.html",
            R"html(<!doctype html><html><head><meta charset="utf-8"><title>Scripts test</title>
<script>
__report('first', { order: window.__order || null, api: typeof window.__ZORVANE__,
                    charset: document.characterSet });
</script></head>
<body><p id="t">héllo ✓</p><iframe src="/child.html"></iframe>
<script>__report('text', document.getElementById('t').textContent);</script></body></html>)html");
  // A subframe has no `__report`; it posts to its parent, and the bundle's message listener there
  // turns the post into a report.
  pages.add("/child.html", R"html(<!doctype html><meta charset="utf-8"><title>Child</title>
<script>
parent.postMessage({ report: ['child', { order: window.__order || null,
                                         api: typeof window.__ZORVANE__ }] }, '*');
</script>)html");

  // The sandboxed frame is inlined through srcdoc, a double-quoted attribute, so every double
  // quote becomes &quot; (which the parser turns back) instead of ending the attribute early.
  std::string sandboxed = frame_page("sandboxed");
  std::string escaped;
  for (char c : sandboxed) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  // The main frame makes one granted call and one ungranted call. It hands each frame that says it
  // is ready the key, the content type and the transport address, so a frame's call differs from a
  // legitimate one only in where it comes from.
  pages.add("/ipc.html", R"html(<!doctype html><meta charset="utf-8"><title>IPC test</title>
<script>
var core = window.__ZORVANE__.core;
core.invoke('echo', { text: 'héllo ✓', list: [1, 2] }).then(function (v) { __report('main-echo', v); },
  function (e) { __report('main-echo', { error: e }); });
core.invoke('nope').then(function (v) { __report('main-unknown', { value: v }); },
  function (e) { __report('main-unknown', { error: e }); });
// Frames that ask get this run's key: the refusal below is the access rule's, not the key's.
window.addEventListener('message', function (e) {
  if (e.data && e.data.ready) e.source.postMessage({ key: __testKey, type: __callType, url: __ipcUrl }, '*');
});
</script>
<iframe src=")html" + foreign_origin +
                             R"html(/frame.html"></iframe>
<iframe sandbox="allow-scripts" srcdoc=")html" +
                             escaped + R"html("></iframe>)html");

  // The link fills the left half and the button the right half of the window, so clicks at x 200
  // and x 600 in an 800-wide window hit one each. The hidden iframe is there for a frame
  // navigation.
  pages.add("/nav.html", R"html(<!doctype html><meta charset="utf-8"><title>Navigation test</title>
<style>
  html, body { margin: 0; height: 100%; }
  a, button { position: fixed; top: 0; bottom: 0; width: 50%; border: 0; font-size: 30px; }
  a { left: 0; background: #cde; } button { right: 0; background: #edc; }
</style>
<a href="/target1.html" target="_blank">target=_blank</a>
<button onclick="window.open('/target2.html')">window.open</button>
<iframe id="f" src="about:blank" style="display:none"></iframe>)html");
  // All three share the title "Target", which the navigation test searches for to show that no
  // window opened.
  for (const char* target : {"/target1.html", "/target2.html", "/blocked.html"})
    pages.add(target, "<!doctype html><title>Target</title>Target");

  // A fixed 30 px bar, with the body padded below it: with an overlay title bar, the window
  // buttons float over this strip and the rest of the page stays clear.
  pages.add("/titlebar.html", R"html(<!doctype html><meta charset="utf-8"><title>Titlebar</title>
<style>
  body { margin: 0; padding-top: 30px; background: #1b1d21; color: #ccc; font: 14px sans-serif; }
  #bar { position: fixed; top: 0; left: 0; right: 0; height: 30px; background: #141619;
         border-bottom: 1px solid #252729; display: flex; align-items: center; justify-content: center;
         color: #6b6862; font: 500 12px monospace; letter-spacing: 0.5px; }
</style>
<div id="bar">NIMBRA<span style="color:#b87a45">_</span>HQ</div><p style="padding: 12px">The page fills the window.</p>)html");
  // Ctrl+K is handled and prevented, so it never reaches the menu; Escape is reported but not
  // prevented, so the window still gets it.
  pages.add("/keys.html", R"html(<!doctype html><meta charset="utf-8"><title>Keys</title>
<body style="background:#446"><p>keys</p>
<script>
document.addEventListener('keydown', function (e) {
  if (e.ctrlKey && e.key === 'k') { e.preventDefault(); __report('page-key', 'ctrl+k'); }
  if (e.key === 'Escape') __report('page-key', 'Escape');
});
</script>)html");
}

// ---------------------------------------------------------------------------------------
// A window on a local-origin test page

TEST(Page, DocumentStartScriptsRunFirstInTheMainFrameOnly) {
  Shell& s = *g_shell;
  WindowOptions options = window("scripts", "/first.html", "Scripts test");
  // Appends 'init' to the bundle's `__order`, or starts the list when no bundle made one, so the
  // report shows which came first.
  options.initialization_script = "(window.__order = window.__order || []).push('init');";
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);

  auto main = s.rec.wait("report:first");
  ASSERT_TRUE(main) << "the main frame reported nothing";
  // The shell's bundles, then the window's own script, all before the page's first script.
  EXPECT_EQ((*main)["order"], Json::array({"bundle", "init"}));
  EXPECT_EQ((*main)["api"], "object");
  // Served as UTF-8 (without the charset the engine would read windows-1252).
  EXPECT_EQ((*main)["charset"], "UTF-8");
  // value_or(Json()) turns a missing report into null, a failed comparison instead of a read of an
  // empty optional.
  EXPECT_EQ(s.rec.wait("report:text").value_or(Json()), "héllo ✓");

  auto child = s.rec.wait("report:child");
  ASSERT_TRUE(child) << "the frame reported nothing";
  // The child reports `window.__order || null`: null means no bundle ran in the frame.
  EXPECT_EQ((*child)["order"], nullptr);
  EXPECT_EQ((*child)["api"], "undefined");
  screenshot("scripts");
  s.close(w);
}

TEST(Page, CommandsTravelTheTransportAndFramesAreRefused) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("ipc", "/ipc.html", "IPC test"));
  ASSERT_TRUE(w);

  EXPECT_EQ(s.rec.wait("report:main-echo").value_or(Json()),
            (Json{{"text", "héllo ✓"}, {"list", {1, 2}}}));
  // An ungranted command is refused by the access rule before anything runs.
  EXPECT_EQ(s.rec.wait("report:main-unknown").value_or(Json()),
            (Json{{"error", "Command nope not allowed by ACL"}}));

  // A foreign origin and an opaque one (a sandboxed frame) both hold the right key; the
  // engine's Origin header gives them away and the access rule refuses, readable to them
  // through the answer's Access-Control-Allow-Origin.
  for (const char* frame : {"http", "sandboxed"}) {
    // Each wait scans every entry, so the two frames' answers may arrive in either order; `accept`
    // picks each answer by its frame name.
    auto answer =
        s.rec.wait("report:frame-answer", 15s, [&](const Json& v) { return v["frame"] == frame; });
    ASSERT_TRUE(answer) << frame;
    // The refusal reaches the frame as a 400 whose JSON body is the message; `dump()` shows the
    // whole answer when it differs.
    EXPECT_EQ((*answer)["status"], 400) << answer->dump();
    EXPECT_EQ((*answer)["value"], "Command report not allowed by ACL") << answer->dump();
  }
  // The frames' call asks for a report of kind 'leak', so any such entry would mean a frame's
  // command ran.
  EXPECT_TRUE(s.rec.all("report:leak").empty());
  s.close(w);
}

// A large answer comes to the page apart from its fetch, in parts cut between UTF-8
// sequences; a delivery with a made-up token, sent while the call is open, changes nothing.
TEST(Page, LargeAnswerArrivesWholeAndForgedDeliveriesChangeNothing) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("large", "/index.html", "Large answer"));
  ASSERT_TRUE(w);
  // ask() retries until the bundle has defined the API, so the script below runs on a page that
  // has it.
  ASSERT_TRUE(s.ask(w, "typeof window.__ZORVANE__"));
  // The piece holds characters of 1, 2, 3 and 4 UTF-8 bytes, plus a quote and a backslash that
  // JSON must escape: 12 bytes in all, so 3e6 / 12 = 250000 repeats make about 3 MB. The forged
  // delivery uses a token of the call's shape but not its own; `locked` checks that the receiver
  // cannot be replaced, removed or listed.
  s.eval(w, R"js(
    var piece = 'aé✓😀"\\', text = piece.repeat(3e6 / 12);
    var z = window.__ZORVANE__, receive = z.__zorvaneDeferredAnswer;
    var call = z.core.invoke('echo', { text: text });
    receive('0123456789abcdef0123456789abcdef', 200, 0, 1, '{"text":"forged"}');
    call.then(function (v) {
      var d = Object.getOwnPropertyDescriptor(z, '__zorvaneDeferredAnswer');
      __report('large', { same: v.text === text, length: v.text.length,
                          locked: !d.writable && !d.configurable && !d.enumerable });
    }, function (e) { __report('large', { error: String(e) }); });
  )js");
  // 30 s rather than the default, as about 3 MB goes to the shell and back.
  auto answer = s.rec.wait("report:large", 30s);
  ASSERT_TRUE(answer);
  // The piece is 7 UTF-16 units long (the emoji takes two), so 250000 repeats give 1750000.
  EXPECT_EQ(*answer, (Json{{"same", true}, {"length", 3000000 / 12 * 7}, {"locked", true}}));
  s.close(w);
}

TEST(Page, NavigationNewWindowAndPageLoadHandlers) {
  Shell& s = *g_shell;
  Recorder& rec = s.rec;
  WindowOptions options = window("nav", "/nav.html", "Navigation test");
  // Records every navigation offered and refuses any whose address contains "blocked".
  options.navigation_handler = [&rec](const Url& url, const NavigationInfo&) {
    rec.add("nav", url.href());
    return url.href().find("blocked") == std::string::npos ? NavigationDecision::Allow
                                                           : NavigationDecision::Deny;
  };
  // Every new-window request is recorded and refused, so no window may appear.
  options.new_window_handler = [&rec](const Url& url, const NewWindowFeatures&) {
    rec.add("new-window", url.href());
    return NewWindowDecision::Deny;
  };
  // Records each load's address and stage in arrival order, to check later that Started comes
  // before Finished.
  options.page_load_handler = [&rec](Window&, const Url& url, PageLoadStage stage) {
    rec.add("load", Json{{"url", url.href()},
                         {"stage", stage == PageLoadStage::Started ? "started" : "finished"}});
  };
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  // Local pages are served from this scheme and host.
  const std::string nav = "zorvane://localhost/nav.html";
  // The handlers run while loading proceeds, so the first entries are checked only once the page
  // has finished.
  ASSERT_TRUE(rec.wait("load", 15s,
                       [&](const Json& v) { return v["url"] == nav && v["stage"] == "finished"; }));
  // The first load passed the handler; Started (at commit) came before Finished.
  EXPECT_EQ(rec.all("nav").front(), nav);
  EXPECT_EQ(rec.all("load").front(), (Json{{"url", nav}, {"stage", "started"}}));

  // A refused navigation goes nowhere; a frame's navigation is offered too.
  s.eval(w, "location.href = '/blocked.html'");
  // The handler's record shows the navigation was offered; that it went nowhere is checked further
  // down, where no load has "blocked" in its address.
  EXPECT_TRUE(
      rec.wait("nav", 10s, [](const Json& v) { return v == "zorvane://localhost/blocked.html"; }));
  // The same handler also sees the hidden frame's navigation.
  s.eval(w, "document.getElementById('f').src = '/target1.html'");
  EXPECT_TRUE(
      rec.wait("nav", 10s, [](const Json& v) { return v == "zorvane://localhost/target1.html"; }));

  // A target=_blank click (the engine's new-window action) and a window.open under a user
  // gesture (only "create") reach the new-window handler; denied, no window opens.
  std::string xid = x_window("Navigation test");
  ASSERT_FALSE(xid.empty());
  // Activates the window, then clicks at (200, 300): the left half, the link.
  sh("xdotool windowactivate --sync " + xid + "; xdotool mousemove --window " + xid +
     " 200 300 click 1");
  EXPECT_TRUE(rec.wait("new-window", 10s,
                       [](const Json& v) { return v == "zorvane://localhost/target1.html"; }));
  // Clicks the right half, the button, in the window that is still active.
  sh("xdotool mousemove --window " + xid + " 600 300 click 1");
  EXPECT_TRUE(rec.wait("new-window", 10s,
                       [](const Json& v) { return v == "zorvane://localhost/target2.html"; }));
  // Gives any window a moment to map before the search for a visible "Target" expects nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sh("xdotool search --onlyvisible --name '^Target$'"), "");
  for (const Json& load : rec.all("load"))
    EXPECT_THAT(load["url"].get<std::string>(), Not(HasSubstr("blocked")));

  // A load that fails still finishes.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  s.eval(w, "location.href = '" + nowhere + "'");
  EXPECT_TRUE(rec.wait("load", 15s, [&](const Json& v) {
    return v["url"] == nowhere && v["stage"] == "finished";
  })) << Json(rec.all("load")).dump();
  s.close(w);
}

TEST(Page, ZoomScalesThePage) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("zoom", "/index.html", "Zoom test"));
  ASSERT_TRUE(w);
  // A page that never answers gives 0, which fails the ASSERT below.
  auto width = [&] { return s.ask(w, "window.innerWidth").value_or(Json(0)).get<double>(); };
  double before = width();
  ASSERT_GT(before, 0);
  // Starts as an error, so the expectation fails if the lambda never ran.
  Result<void> zoomed = Error{"not run"};
  s.on_main([&] { zoomed = set_page_zoom(w, 2.0); });
  EXPECT_TRUE(zoomed);
  // Twice the zoom: half as many CSS pixels across the same view.
  EXPECT_TRUE(eventually([&] { return std::abs(width() * 2 - before) <= 2; })) << before;
  // A zoom of zero, a negative zoom and NaN must each be refused.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    s.on_main([&] { zoomed = set_page_zoom(w, bad); });
    EXPECT_FALSE(zoomed) << bad;
  }
  s.close(w);
}

// ---------------------------------------------------------------------------------------
// Windows

std::string x_state(const std::string& xid) {
  // The window's state atoms as xprop prints them; tests look for one of the atom names in the
  // text.
  return sh("xprop -id " + xid + " _NET_WM_STATE");
}
// Exact title match among mapped windows only, so a hidden window counts as not visible.
bool x_visible(const std::string& title) {
  return !sh("xdotool search --onlyvisible --name " + quoted("^" + title + "$")).empty();
}

TEST(Window, ActionsAndTheMaximisedQuery) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("actions", "/index.html", "Actions test"));
  ASSERT_TRUE(w);
  std::string xid = x_window("Actions test");
  ASSERT_FALSE(xid.empty());
  // False when the query fails as well as when the window is not maximised.
  auto maximized = [&] {
    auto m = query_window_maximized(w);
    return m && *m;
  };
  EXPECT_FALSE(maximized());
  ASSERT_TRUE(send_window_action(w, WindowAction::Maximize));
  EXPECT_TRUE(eventually(maximized));
  EXPECT_THAT(x_state(xid), HasSubstr("_NET_WM_STATE_MAXIMIZED_HORZ"));
  ASSERT_TRUE(send_window_action(w, WindowAction::Unmaximize));
  EXPECT_TRUE(eventually([&] { return !maximized(); }));

  ASSERT_TRUE(send_window_action(w, WindowAction::Hide));
  EXPECT_TRUE(eventually([&] { return !x_visible("Actions test"); }));
  ASSERT_TRUE(send_window_action(w, WindowAction::Show));
  EXPECT_TRUE(eventually([&] { return x_visible("Actions test"); }));
  ASSERT_TRUE(send_window_action(w, WindowAction::Minimize));
  EXPECT_TRUE(
      eventually([&] { return x_state(xid).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  ASSERT_TRUE(send_window_action(w, WindowAction::Unminimize));
  EXPECT_TRUE(
      eventually([&] { return x_state(xid).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
  ASSERT_TRUE(send_window_action(w, WindowAction::Focus));
  EXPECT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == xid; }));

  // Close is a close request: vetoed, the window stays; otherwise it goes.
  int requests = 0;
  // The handler is installed on the main thread; it vetoes only the first close request, so the
  // second Close goes through.
  s.on_main([&] {
    set_window_event_handler(w, [&](const WindowEvent& e) {
      if (e.kind() != WindowEventKind::CloseRequested) return;
      if (++requests == 1) veto_close(e);
    });
  });
  ASSERT_TRUE(send_window_action(w, WindowAction::Close));
  EXPECT_TRUE(eventually([&] { return requests == 1; }));
  // Looked up by label: the vetoed window still exists in the app.
  EXPECT_TRUE(find_window(s.app, "actions"));
  ASSERT_TRUE(send_window_action(w, WindowAction::Close));
  EXPECT_TRUE(eventually([&] { return !find_window(s.app, "actions"); }));
  EXPECT_TRUE(eventually([&] { return !x_visible("Actions test"); }));
}

TEST(Window, OverlayTitleBarFloatsOverThePage) {
  Shell& s = *g_shell;
  WindowOptions options = window("overlay", "/titlebar.html", "Overlay test");
  options.title_bar_style = TitleBarStyle::Overlay;
  options.hidden_title = true;
  // Places the floating window buttons 15 points in from the left.
  options.traffic_light_position = Position{15, 18};
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  std::string xid = x_window("Overlay test");
  ASSERT_FALSE(xid.empty());
  // The page has the whole window but the toolkit's thin client-side frame.
  auto inner = s.ask(w, "window.innerHeight");
  ASSERT_TRUE(inner);
  std::string geometry = sh("xdotool getwindowgeometry " + xid);
  int width = 0, height = 0;
  // Reads "WxH" after the 10 characters of "Geometry: "; for example "Geometry: 800x600" gives
  // width 800 and height 600.
  std::sscanf(geometry.substr(geometry.find("Geometry: ") + 10).c_str(), "%dx%d", &width, &height);
  // The page's height comes within 10 px of the window's, so no title bar takes space from it.
  EXPECT_GE(inner->get<int>(), height - 10) << geometry;
  screenshot("overlay");

  // The floating buttons (close, minimise, maximise from the left, 15 points in) work the
  // window.
  auto maximized = [&] {
    auto m = query_window_maximized(w);
    return m && *m;
  };
  // Every click is 23 px down, on the row of floating buttons.
  auto click = [&](int x) {
    sh("xdotool mousemove --window " + xid + " " + std::to_string(x) + " 23 click 1");
  };
  // x 88 is the maximise button; a second click on it restores the window.
  click(88);
  EXPECT_TRUE(eventually(maximized));
  click(88);
  EXPECT_TRUE(eventually([&] { return !maximized(); }));
  bool close_requested = false;
  s.on_main([&] {
    set_window_event_handler(w, [&](const WindowEvent& e) {
      if (e.kind() != WindowEventKind::CloseRequested) return;
      close_requested = true;
      veto_close(e);
    });
  });
  // x 31 is the close button: the handler vetoes the request, so the window stays.
  click(31);
  EXPECT_TRUE(eventually([&] { return close_requested; }));
  // Removes the vetoing handler, so the close below is not refused.
  s.on_main([&] { set_window_event_handler(w, nullptr); });
  s.close(w);
}

TEST(Window, StateIsStoredOnChangeAndRestoredOnOpen) {
  Shell& s = *g_shell;
  // The state file sits under the config folder in a directory named after the app's identifier.
  fs::path file =
      fs::path(std::getenv("XDG_CONFIG_HOME")) / "ai.nimbra.mail" / ".window-state.json";
  WindowRef w = s.open(window("state", "/index.html", "State test"));
  ASSERT_TRUE(w);
  std::string xid = x_window("State test");
  ASSERT_FALSE(xid.empty());
  // Resized from outside, through the window manager, so the app sees it as a user's change.
  sh("xdotool windowsize " + xid + " 640 480");
  auto stored = [&](const char* key) {
    // Parsed without exceptions: a missing or half-written file is not an object, reads as 0, and
    // the wait goes on.
    Json all = Json::parse(read_file(file), nullptr, false);
    return all.is_object() && all.contains("state") ? all["state"].value(key, 0.0) : 0.0;
  };
  EXPECT_TRUE(eventually([&] { return stored("width") == 640 && stored("height") == 480; }))
      << read_file(file);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));  // written aside, then moved over
  s.close(w);
  // Waits until the window is gone, so the second open makes a fresh window under the same label.
  ASSERT_TRUE(eventually([&] { return !find_window(s.app, "state"); }));

  // Opened again at its default 800 x 600, it comes back at the stored size.
  w = s.open(window("state", "/index.html", "State test"));
  ASSERT_TRUE(w);
  xid = x_window("State test");
  // The geometry is read again on every poll, until the stored size is seen.
  EXPECT_TRUE(eventually([&] {
    return sh("xdotool getwindowgeometry " + xid).find("Geometry: 640x480") != std::string::npos;
  })) << sh("xdotool getwindowgeometry " + xid);
  s.close(w);
}

// ---------------------------------------------------------------------------------------
// Menus and keys

struct AcceleratorCase {
  // Both the menu item's id and its label; the handlers report it.
  const char* id;
  const char* accelerator;  // the shell's notation
  const char* keys;         // as xdotool types them
};
// Each row pairs an accelerator with the keys that must fire it; Control+CmdOrCtrl+Space is
// expected to fire on ctrl+space alone.
constexpr AcceleratorCase kAccelerators[] = {
    {"new_message", "CmdOrCtrl+N", "ctrl+n"},
    {"new_tab", "CmdOrCtrl+T", "ctrl+t"},
    {"close_tab", "CmdOrCtrl+W", "ctrl+w"},
    {"find", "CmdOrCtrl+F", "ctrl+f"},
    {"bold", "CmdOrCtrl+B", "ctrl+b"},
    {"italic", "CmdOrCtrl+I", "ctrl+i"},
    {"underline", "CmdOrCtrl+U", "ctrl+u"},
    {"close_window", "CmdOrCtrl+Shift+W", "ctrl+shift+w"},
    {"paste_match_style", "CmdOrCtrl+Shift+V", "ctrl+shift+v"},
    {"settings", "CmdOrCtrl+,", "ctrl+comma"},
    {"zoom_in", "CmdOrCtrl+=", "ctrl+equal"},
    {"zoom_out", "CmdOrCtrl+-", "ctrl+minus"},
    {"zoom_reset", "CmdOrCtrl+0", "ctrl+0"},
    {"emoji", "Control+CmdOrCtrl+Space", "ctrl+space"},
    {"next_tab", "Control+Tab", "ctrl+Tab"},
    {"prev_tab", "Control+Shift+Tab", "ctrl+shift+Tab"},
};

// Once per run: each test that needs the menu installs it, whatever ran before it.
void install_test_menu(Shell& s) {
  // The flag is set before the menu is built, so a failure while building is not retried by a
  // later test.
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The menu is built and installed on the main thread; each item's label is its id.
  s.on_main([&] {
    const AppHandle& app = s.app;
    std::vector<MenuItem> items;
    for (const auto& c : kAccelerators)
      items.push_back(create_menu_item(app, c.id, c.id, true, std::string(c.accelerator)).value());
    // Ctrl+K is also the keys page's own shortcut; the keys test uses it to show that the page's
    // prevented key never reaches the menu.
    items.push_back(
        create_menu_item(app, "insert_link", "Insert Link…", true, "CmdOrCtrl+K").value());
    items.push_back(create_standard_item(app, StandardItem::Separator).value());
    items.push_back(create_standard_item(app, StandardItem::Fullscreen).value());
    auto test = create_submenu(app, "Test", items).value();
    auto edit = create_submenu(app, "Edit",
                               {create_standard_item(app, StandardItem::Copy).value(),
                                create_standard_item(app, StandardItem::Paste).value()})
                    .value();
    // An ASSERT inside this lambda ends only the lambda on failure; the test goes on.
    ASSERT_TRUE(set_app_menu(app, create_menu(app, {test, edit}).value()));
    // The one application-wide list: every click reaches every handler, in order.
    set_menu_handler(app, [&](const AppHandle&, std::string_view id) {
      // Both handlers hold the shell by reference, which is fine because it lives for the whole
      // run.
      s.rec.add("menu", Json{{"handler", 1}, {"id", std::string(id)}});
    });
    set_menu_handler(app, [&](const AppHandle&, std::string_view id) {
      s.rec.add("menu", Json{{"handler", 2}, {"id", std::string(id)}});
    });
  });
}

TEST(Keys, MenuAcceleratorsReachTheHandlerListAfterThePage) {
  Shell& s = *g_shell;
  install_test_menu(s);
  WindowRef w = s.open(window("keys", "/keys.html", "Keys test"));
  ASSERT_TRUE(w);
  // A complete document has its keydown listener, so no typed key arrives before the page can see
  // it.
  ASSERT_TRUE(eventually([&] {  // its key listener is there
    return s.ask(w, "document.readyState === 'complete'") == Json(true);
  }));
  std::string xid = x_window("Keys test");
  ASSERT_FALSE(xid.empty());
  screenshot("menu");
  for (const auto& c : kAccelerators) {
    // Cleared first, so each accelerator is judged only on its own entries.
    s.rec.clear();
    type_keys(xid, c.keys);
    auto first = s.rec.wait("menu", 5s);
    ASSERT_TRUE(first) << c.keys << " reached no handler";
    // Waits up to 2 s for both handlers, then wants exactly two entries: handler 1, then handler
    // 2, with this row's id.
    EXPECT_TRUE(eventually([&] { return s.rec.all("menu").size() >= 2; }, 2s));
    EXPECT_EQ(s.rec.all("menu"), (std::vector<Json>{Json{{"handler", 1}, {"id", c.id}},
                                                    Json{{"handler", 2}, {"id", c.id}}}))
        << c.keys;
  }
  // A key the page handles (and prevents) is the page's alone: the menu hears the key typed
  // after it, and nothing before.
  s.rec.clear();
  // Ctrl+K is prevented by the page, so no insert_link entry should appear; Ctrl+N after it must
  // give exactly new_message to both handlers.
  type_keys(xid, "ctrl+k ctrl+n");
  EXPECT_TRUE(s.rec.wait("report:page-key", 5s));
  ASSERT_TRUE(eventually([&] { return s.rec.all("menu").size() >= 2; }, 5s));
  EXPECT_EQ(s.rec.all("menu"), (std::vector<Json>{Json{{"handler", 1}, {"id", "new_message"}},
                                                  Json{{"handler", 2}, {"id", "new_message"}}}));
  s.close(w);
}

TEST(Keys, EscapeLeavesFullScreenUntilTheClassGuardIsInstalled) {
  Shell& s = *g_shell;
  install_test_menu(s);  // its Fullscreen item
  WindowRef w = s.open(window("escape", "/keys.html", "Escape test"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(eventually([&] {  // its key listener is there
    return s.ask(w, "document.readyState === 'complete'") == Json(true);
  }));
  std::string xid = x_window("Escape test");
  // The native window is fetched on the main thread and only used there, through on_main.
  NativeWindow* native = nullptr;
  s.on_main([&] { native = native_window_of(w).value(); });
  // Reads the style mask on the main thread each time it is asked.
  auto fullscreen = [&] {
    uint64_t mask = 0;
    s.on_main([&] { mask = native->style_mask(); });
    return (mask & kStyleMaskFullScreen) != 0;
  };
  // The standard Fullscreen item (F11) in, the platform's default Escape out.
  type_keys(xid, "F11");
  ASSERT_TRUE(eventually(fullscreen));
  s.rec.clear();
  type_keys(xid, "Escape");
  // In both rounds the page must still see Escape.
  EXPECT_TRUE(s.rec.wait("report:page-key", 15s));
  EXPECT_TRUE(eventually([&] { return !fullscreen(); }));

  // With the class's own action: the page still sees Escape, the window stays full screen.
  bool added = false, again = true;
  s.on_main([&] {
    WindowClass* cls = native->window_class();
    // The first cancel operation added to the class is accepted, and a second one is refused. The
    // recorded value is the style mask at the moment the operation runs.
    added = cls->add_cancel_operation(
        [&](NativeWindow& nw) { s.rec.add("cancel", Json(nw.style_mask())); });
    again = cls->add_cancel_operation([](NativeWindow&) {});
  });
  EXPECT_TRUE(added);
  EXPECT_FALSE(again);
  type_keys(xid, "F11");
  ASSERT_TRUE(eventually(fullscreen));
  s.rec.clear();
  type_keys(xid, "Escape");
  EXPECT_TRUE(s.rec.wait("report:page-key", 15s));
  auto cancel = s.rec.wait("cancel", 5s);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->get<uint64_t>() & kStyleMaskFullScreen, kStyleMaskFullScreen);
  // Gives an unwanted exit from full screen time to happen before checking that it did not.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(fullscreen());
  screenshot("fullscreen");
  // F11 again takes the window out of full screen before it closes.
  type_keys(xid, "F11");
  EXPECT_TRUE(eventually([&] { return !fullscreen(); }));
  s.close(w);
}

// ---------------------------------------------------------------------------------------
// Desktop services

TEST(Services, ClipboardTextPutThereByAnotherProgram) {
  Shell& s = *g_shell;
  // The second text has quotes, an inner newline and a non-ASCII character, all of which must come
  // back unchanged.
  for (std::string text : {std::string("plain"), std::string("\"quoted\"\nline two ✓")}) {
    put_clipboard(text);
    EXPECT_EQ(clipboard_text(s.app), text);
  }
}

TEST(Services, BadgeIsTheLauncherEntrySignal) {
  Shell& s = *g_shell;
  // Prints the session bus traffic addressed to the app's name; its first line means it is
  // listening.
  Child monitor({"gdbus", "monitor", "--session", "--dest", "ai.nimbra.mail"});
  ASSERT_TRUE(monitor.started());
  ASSERT_TRUE(monitor.read_line());  // listening
  // Gives the monitor a moment to be in place before the first signal.
  std::this_thread::sleep_for(300ms);
  struct Case {
    std::string label, signal;
  };
  // The largest 32-bit count must come through exact as int64; an empty label sends count 0 and
  // hides the badge.
  for (const Case& c :
       {Case{"7", "{'count': <int64 7>, 'count-visible': <true>}"},
        Case{"2147483647", "{'count': <int64 2147483647>, 'count-visible': <true>}"},
        Case{"", "{'count': <int64 0>, 'count-visible': <false>}"}}) {
    set_badge_label(s.app, c.label);
    std::optional<std::string> line;
    // Skips unrelated bus lines until an Update signal; when none comes within 5 s, read_line
    // gives nullopt and the loop ends.
    while ((line = monitor.read_line(5s)) &&
           line->find("LauncherEntry.Update") == std::string::npos) {
    }
    ASSERT_TRUE(line) << "no signal for " << c.label;
    EXPECT_THAT(*line, HasSubstr("('application://ai.nimbra.mail.desktop', " + c.signal + ")"));
  }
}

TEST(Services, DefaultSchemeHandlerSetAndReadBack) {
  Shell& s = *g_shell;
  // main() installed ai.nimbra.mail.desktop and org.example.othermail.desktop, both for
  // mailto, into the temporary XDG data folder.
  struct Case {
    std::string identifier;
    std::string error;  // "" when it is accepted
  };
  // The cases end with this app accepted, so the final read expects it; an identifier with no
  // desktop file is refused with this message.
  for (const Case& c :
       {Case{"org.example.othermail", ""}, Case{"ai.nimbra.mail", ""},
        Case{"ai.nimbra.absent", "no application is installed as ai.nimbra.absent.desktop"}}) {
    auto set = set_default_handler_for_scheme(s.app, "mailto", c.identifier);
    EXPECT_EQ(set ? "" : set.error(), c.error);
    if (set) {
      EXPECT_EQ(default_handler_for_scheme(s.app, "mailto"), c.identifier);
    }
  }
  EXPECT_EQ(default_handler_for_scheme(s.app, "mailto"), "ai.nimbra.mail");
  // The choice must also be written where the desktop keeps default handlers, in the config
  // folder's mimeapps.list.
  std::ifstream list(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list");
  std::stringstream text;
  text << list.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("x-scheme-handler/mailto=ai.nimbra.mail.desktop"));
  // A scheme with no registered handler gives nullopt rather than a name.
  EXPECT_EQ(default_handler_for_scheme(s.app, "nimbra-unknown-scheme"), std::nullopt);
}

// The window that has the keyboard focus once it differs from `not_this`.
std::string next_active_window(const std::string& not_this) {
  // When nothing else takes the focus in time, this gives the last window seen, which may be empty
  // or `not_this` itself.
  std::string active;
  eventually([&] {
    active = sh("xdotool getactivewindow");
    return !active.empty() && active != not_this;
  });
  return active;
}

TEST(Dialogs, FolderPickAndSaveThroughTheRealDialog) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("dialogs", "/index.html", "Dialogs test"));
  ASSERT_TRUE(w);
  std::string main_xid = x_window("Dialogs test");
  // In the shell's own window the focus is in the web view, where nothing editable has it.
  type_keys(main_xid, "shift");
  // With nothing editable focused in the web view, the character palette action has nowhere to go.
  EXPECT_FALSE(send_responder_action(s.app, "orderFrontCharacterPalette:"));
  fs::path root = temp_dir() / "dialogs";
  fs::create_directories(root / "start");
  fs::create_directories(root / "chosen folder");

  using Answer = Result<std::optional<FilePath>>;
  // Maps an answer to one string: the error, "nothing" for a cancel, the chosen path, or "an
  // address" for a choice that is not a filesystem path.
  auto chosen_path = [](Answer& a) -> std::string {
    if (!a) return "error: " + a.error();
    if (!*a) return "nothing";
    auto* path = std::get_if<fs::path>(&**a);
    return path ? path->string() : "an address";
  };
  struct Case {
    const char* what;
    bool folder;
    std::string keys;  // typed into the dialog; the clipboard holds `paste`
    std::string paste;
    std::string expected;
  };
  // ctrl+l opens the location entry, ctrl+a selects its text and ctrl+v pastes the path. The save
  // case needs two Escapes, since the first one closes the emoji chooser.
  const Case cases[] = {
      {"folder pasted", true, "ctrl+l ctrl+a ctrl+v Return", (root / "chosen folder").string(),
       (root / "chosen folder").string()},
      {"folder cancelled", true, "Escape", "", "nothing"},
      {"save as suggested", false, "Return", "", (root / "start" / "report.pdf").string()},
      {"save pasted", false, "ctrl+l ctrl+a ctrl+v Return", (root / "other.pdf").string(),
       (root / "other.pdf").string()},
      {"save cancelled", false, "Escape Escape", "", "nothing"},
  };
  for (const Case& c : cases) {
    // The dialog call does not return until the dialog closes, so it runs on its own thread while
    // the driver types into the dialog.
    std::future<Answer> answer = std::async(std::launch::async, [&] {
      return c.folder ? pick_folder_dialog(s.app, "Pick a test folder", root / "start")
                      : save_file_dialog(s.app, "Save a test report", "report.pdf", root / "start",
                                         {FileFilter{"PDF", {"pdf"}}});
    });
    // The dialog is the window that takes the focus away from the main window.
    std::string dialog = next_active_window(main_xid);
    ASSERT_FALSE(dialog.empty()) << c.what;
    if (c.folder) {
      EXPECT_EQ(sh("xdotool getwindowname " + dialog), "Pick a test folder");
    }
    ASSERT_TRUE(wait_for_file_chooser(s)) << c.what;
    // The clipboard is filled only once the dialog is up, right before the keys that paste it.
    if (!c.paste.empty()) put_clipboard(c.paste);
    if (std::string(c.what) == "save as suggested") screenshot("save-dialog");
    if (std::string(c.what) == "save cancelled") {
      // The responder chain of the focused window: the dialog's name entry has the emoji
      // chooser (the first Escape closes it again).
      EXPECT_TRUE(send_responder_action(s.app, "orderFrontCharacterPalette:"));
      EXPECT_FALSE(send_responder_action(s.app, "noSuchAction:"));
      screenshot("emoji-chooser");
    }
    type_keys(dialog, c.keys);
    // For a folder, the first Return may only enter the pasted folder; when no answer comes within
    // 2 s, a second Return chooses it.
    if (c.folder && !c.paste.empty() && answer.wait_for(2s) != std::future_status::ready)
      type_keys(dialog, "Return");  // the first Return entered the folder
    ASSERT_EQ(answer.wait_for(15s), std::future_status::ready) << c.what;
    Answer got = answer.get();
    EXPECT_EQ(chosen_path(got), c.expected) << c.what;
    // Focus must come back to the main window before the next case, or next_active_window would
    // not see the next dialog.
    EXPECT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == main_xid; }));
  }
  s.close(w);
}

// A PDF of two pages: a portrait 200 x 300 pt page painted red, and a landscape page twice
// the size of A4 painted blue.
std::string two_page_pdf() {
  // Object i + 1 is objects[i]; the two empty slots are the pages' content streams, filled in
  // below.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
      "",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1684 1190] /Contents 6 0 R >>",
      ""};
  auto stream = [](const std::string& ops) {
    // /Length counts only the operator bytes, not the newlines around them.
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  };
  // "1 0 0 rg" sets a red fill and "re f" fills a rectangle the size of the whole page.
  objects[3] = stream("1 0 0 rg 0 0 200 300 re f");
  objects[5] = stream("0 0 1 rg 0 0 1684 1190 re f");
  std::string pdf = "%PDF-1.4\n";
  // The byte offset of each "N 0 obj" line, which the cross-reference table lists.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // One entry more than there are objects: entry 0 heads the free list, so six objects give "0 7".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, "00000", a space, "n", a space
    // and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  // startxref gives the byte offset of the "xref" keyword.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The bounding box of the pixels of one colour in a rendered page, as fractions of the page.
struct Box {
  // Starts inverted, so the first matching pixel sets all four edges; with no match, width and
  // height come out negative.
  double left = 1, top = 1, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};
Box colour_box(const DecodedImage& image, bool (*is)(uint8_t r, uint8_t g, uint8_t b)) {
  Box box;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      // Four bytes a pixel, row after row: in a 10-pixel-wide image, pixel (3, 2) starts at byte
      // (2 * 10 + 3) * 4 = 92.
      const auto* p = reinterpret_cast<const uint8_t*>(&image.rgba[(y * image.width + x) * 4]);
      if (!is(p[0], p[1], p[2])) continue;
      box.left = std::min(box.left, double(x) / image.width);
      // The right and bottom edges are x + 1 and y + 1, so a single pixel counts as 1 / width
      // wide.
      box.right = std::max(box.right, double(x + 1) / image.width);
      box.top = std::min(box.top, double(y) / image.height);
      box.bottom = std::max(box.bottom, double(y + 1) / image.height);
    }
  return box;
}

TEST(Services, PdfPrintExportsScaledDownAndTurnedOrTakesTheFallback) {
  Shell& s = *g_shell;
  fs::path dir = temp_dir() / "print";
  fs::create_directories(dir);
  // main points this at printed.pdf in the temporary folder; the test expects the printed output
  // there.
  fs::path out = std::getenv("ZORVANE_PRINT_TO_FILE");
  write_file(dir / "two pages.pdf", two_page_pdf());
  write_file(dir / "not a pdf.pdf", "plain text, no PDF");

  struct Case {
    fs::path file;
    bool printed;
  };
  // The output is removed before each case, so its existence shows what this case alone wrote; a
  // file that is not a PDF and a missing file must both return false and write nothing.
  for (const Case& c : {Case{dir / "not a pdf.pdf", false}, Case{dir / "missing.pdf", false},
                        Case{dir / "two pages.pdf", true}}) {
    fs::remove(out);
    EXPECT_EQ(present_pdf_print_dialog(s.app, c.file), c.printed) << c.file;
    EXPECT_EQ(fs::exists(out), c.printed) << c.file;
  }
  ASSERT_TRUE(fs::exists(out));
  std::string info = sh("pdfinfo " + quoted(out.string()));
  EXPECT_THAT(info, ContainsRegex("Pages: +2\n"));

  // Rendered at 30 dpi into page-1.png and page-2.png.
  sh("pdftoppm -r 30 -png " + quoted(out.string()) + " " + quoted((dir / "page").string()));
  auto page = [&](int n) {
    return decode_png(read_file(dir / ("page-" + std::to_string(n) + ".png"))).value();
  };
  DecodedImage first = page(1), second = page(2);
  ASSERT_LT(first.width, first.height) << "portrait paper";
  Box red = colour_box(first,
                       [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 80 && b < 80; });
  Box blue = colour_box(
      second, [](uint8_t r, uint8_t g, uint8_t b) { return b > 200 && r < 80 && g < 80; });
  // The small page keeps its size (200 pt of the paper's ~595): never scaled up.
  EXPECT_NEAR(red.width() * first.width / 30.0 * 72, 200, 8);
  EXPECT_NEAR(red.height() * first.height / 30.0 * 72, 300, 8);
  // The big landscape page is turned and scaled down to fill the width of the paper.
  EXPECT_GT(blue.height() * second.height, 1.3 * blue.width() * second.width);
  // Scaled down, it must cover more than 80 % of the paper's width.
  EXPECT_GT(blue.width(), 0.8);
  EXPECT_LE(blue.width(), 1.0);
}

// ---------------------------------------------------------------------------------------
// Instances

TEST(Instance, SecondLaunchForwardsItsLinks) {
  Shell& s = *g_shell;
  // The payload is parsed as JSON; the test expects an array of the links.
  register_deep_link_listener(
      s.app, [&](std::string_view payload) { s.rec.add("deep-link", Json::parse(payload)); });
  const std::string link = "mailto:someone@example.com?subject=Hi%20there&body=a+b";
  // Only the mailto link is expected to arrive; "not-a-link" must be dropped without any error
  // output.
  Child second({g_self, "--second-launch", link, "not-a-link"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.error_text(), "");
  auto delivered = s.rec.wait("deep-link");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, Json::array({link}));
}

// The launch behind a second launch (its startup id, or its activation token) reaches the
// window the link brings forward: on X the id goes on the window, where the window manager
// matches it with the launch.
TEST(Instance, SecondLaunchHandsItsActivationToTheWindowItBringsForward) {
  Shell& s = *g_shell;
  WindowRef w = s.open(window("launched", "/index.html", "Launched"));
  ASSERT_TRUE(w);
  const std::string xid = x_window("Launched");
  ASSERT_FALSE(xid.empty());
  // The listener brings the labelled window forward; it holds the app handle by value.
  register_deep_link_listener(s.app, [app = s.app](std::string_view) {
    if (auto target = find_window(app, "launched")) (void)bring_window_forward(target);
  });
  for (const char* variable : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    SCOPED_TRACE(variable);
    // A distinct id for each variable, so the check cannot match the id left by the previous
    // round.
    const std::string id = std::string("nimbra-test-") + variable + "_TIME12345";
    Child second({g_self, "--second-launch", "mailto:ada@example.com"},
                 {std::string(variable) + "=" + id});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(eventually([&] {
      // xprop prints the property's value in double quotes, hence the quotes around the id.
      return sh("xprop -id " + xid + " _NET_STARTUP_ID 2>/dev/null").find('"' + id + '"') !=
             std::string::npos;
    })) << sh("xprop -id " + xid + " _NET_STARTUP_ID 2>/dev/null");
  }
  s.close(w);
}

TEST(Instance, StandardErrorOnStartIsQuietOrOneLineWithoutABus) {
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  };
  for (const Case& c :
       {Case{{}, ""},
        Case{{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
             "zorvane: no D-Bus session bus; this instance runs on its own and cannot receive "
             "links from a second launch\n"}}) {
    // Runs under an identifier of its own, apart from the running test program's.
    Child start({g_self, "--quiet-start", "ai.nimbra.quiet"}, c.env);
    EXPECT_EQ(start.wait(), 0);
    // With a working bus, a start writes nothing; without one, it writes exactly this one line.
    EXPECT_EQ(start.error_text(), c.expected);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

int second_launch(std::vector<std::string> links) {
  // The links go to the backend; the test expects this run to exit with 0, not with the driver's
  // 3.
  gtk::GtkBackend backend(std::move(links));
  ShellOptions options;
  return Shell::run(backend, options, [](Shell&) { return 3; });  // never runs: remote
}

// Opens one window and exits with 0 only once that window's page has finished loading.
int quiet_start(std::string identifier) {
  gtk::GtkBackend backend({});
  ShellOptions options;
  options.identifier = std::move(identifier);
  // add_pages needs some foreign origin; the index page loaded here does not use it.
  add_pages(*options.pages, "http://127.0.0.1:9");
  return Shell::run(backend, options, [](Shell& s) {
    Recorder& rec = s.rec;
    WindowOptions o = window("main", "/index.html", "Quiet start");
    o.page_load_handler = [&rec](Window&, const Url&, PageLoadStage stage) {
      if (stage == PageLoadStage::Finished) rec.add("finished", Json());
    };
    // Returns 0 only if the window opened and its Finished stage came within the wait's 15 s.
    return s.open(std::move(o)) && rec.wait("finished") ? 0 : 1;
  });
}

}  // namespace zorvane::gtk_test

int main(int argc, char** argv) {
  using namespace zorvane::gtk_test;
  namespace fs = std::filesystem;
  // Resolves the link to the program's real path, which the spawned instances and desktop files
  // then use.
  g_self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Checked before InitGoogleTest, so the test framework never sees these arguments; everything
  // after the flag counts as a link.
  if (!args.empty() && args[0] == "--second-launch")
    return second_launch(std::vector<std::string>(args.begin() + 1, args.end()));
  // Exactly one identifier must follow the flag.
  if (args.size() == 2 && args[0] == "--quiet-start") return quiet_start(args[1]);

  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display or bus, so the tests can be discovered outside
  // run-under-x.sh.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // lists, runs nothing
  if ((!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ||
      !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr,
                 "gtk_shell_test: run it under tests/gtk/run-under-x.sh (or run-under-sway.sh)\n");
    return 1;
  }
  // The program's desktop file, where GIO looks for it (and with the program it names).
  fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  for (const char* id : {"ai.nimbra.mail", "org.example.othermail"})
    std::ofstream(apps / (std::string(id) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << g_self
        << " %u\nMimeType=x-scheme-handler/mailto;\n";
  // Rebuilds the folder's MIME cache from the MimeType lines, so the two files are found as mailto
  // handlers.
  sh("update-desktop-database " + quoted(apps.string()));
  // Overwrites any value already set, so the print test always finds its output in the temporary
  // folder.
  setenv("ZORVANE_PRINT_TO_FILE", (temp_dir() / "printed.pdf").c_str(), 1);

  // Serves the foreign frame for the IPC page; it lives on main's stack until Shell::run returns.
  PageServer server(frame_page("http"));
  g_server = &server;
  zorvane::gtk::GtkBackend backend({});
  ShellOptions options;
  options.window_icon = nimbra::config::default_window_icon();
  add_pages(*options.pages, server.origin());
  // The result of RUN_ALL_TESTS becomes the app's exit status, and so the program's.
  return Shell::run(backend, options, [](Shell& s) {
    g_shell = &s;
    return RUN_ALL_TESTS();
  });
}
