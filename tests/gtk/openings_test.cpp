// What leaves the page on the real engine: each window's one budget of openings (the system
// opener, "nimbra:mailto" events, save panels), whoever in the page asks, with real presses of
// the user's (a held key is one, a frame's download takes only the presses in that frame);
// and the maker's hosts over plain http, from the sign-in pop-up and from the main page.
//
// The maker's hosts are served by a proxy of the test's own on 127.0.0.1: the engine reaches
// every address but 127.0.0.1 through it (set before main, so the engine's network process
// inherits it), and nothing leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/url.h"
#include "src/build_hosts.h"
#include "src/oauth.h"
#include "tests/gtk/policies_fixture.h"

namespace zorvane::gtk_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

const std::string kPrimary(nimbra::build_hosts::kPrimaryDomain);

// Answers every plain-http address with a page of the maker's stand-in and refuses tunnels
// (https); remembers what it was asked for.
class MakerProxy {
 public:
  MakerProxy() {
    const std::string proxy = server_.origin();
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      setenv(name, proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  }
  bool asked_for(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return std::find(asked_.begin(), asked_.end(), url) != asked_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  LoopbackServer server_{[this](const HttpRequest& request) {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(request.target);
    }
    if (!request.target.starts_with("http://")) return http_answer("502 Bad Gateway", "", "");
    return http_answer("200 OK", kHtml,
                       "<!doctype html><title>Maker stand-in</title><p>maker stand-in</p>");
  }};
};
MakerProxy* const kProxy = new MakerProxy;

// A frame that, on load and with no user near it, asks for `count` windows of `address`
// followed by the number.
std::string greedy_frame(const std::string& address, int count) {
  return "<!doctype html><script>for (var i = 0; i < " + std::to_string(count) +
         "; i++) window.open(" + Json(address).dump() +
         " + i); setTimeout(function () { parent.postMessage({ report: ['frame-done', true] }, "
         "'*'); }, 300);</script>";
}

// A sign-in provider's stand-in that sends the pop-up on to `to`.
std::string provider(const std::string& to) {
  return "<!doctype html><title>Provider</title><script>setTimeout(function () { location.href "
         "= " +
         Json(to).dump() + "; }, 200);</script>";
}

const std::string kAttachment = "attachment bytes";
const std::string kLocalApp = "http://app." + kPrimary + ":8080";

// A frame that fills itself and asks for a download of the server's attachment five times a
// second, from a timer, for as long as it lives.
const std::string kPesteringFrame =
    "<!doctype html><body style='margin:0;height:100vh;background:#fdd'><script>"
    "setInterval(function () { var a = document.createElement('a'); a.download = ''; "
    "a.href = '/attachment'; a.click(); }, 200);"
    "parent.postMessage({ report: ['frame-ready', true] }, '*');</script>";

// A server whose page is a frame that, once loaded, asks for a download of an address of
// the same server; that address gets no answer until release().
class Stall {
 public:
  std::string origin() const { return server_.origin(); }
  bool asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false, released_ = false;
  LoopbackServer server_{[this](const HttpRequest& request) {
    if (request.path != "/never")
      return http_answer("200 OK", kHtml,
                         "<!doctype html><script>var a = document.createElement('a'); "
                         "a.download = ''; a.href = '/never'; a.click();</script>");
    std::unique_lock lock(mutex_);
    asked_ = true;
    released_ = false;
    changed_.wait(lock, [this] { return released_; });
    return http_answer("404 Not Found", "", "");
  }};
};
Stall* const kStall = new Stall;

class Openings : public PolicyFixture {
 protected:
  static void SetUpTestSuite() {
    std::string frames;
    for (int i = 0; i < 25; ++i) frames += "<iframe src='/attachment' hidden></iframe>";
    set_up_suite({
        {"/windows", {kHtml, greedy_frame("https://example.com/w", 40)}},
        {"/mailto", {kHtml, greedy_frame("mailto:frame@example.com?subject=frame&body=b", 30)}},
        {"/attachments", {kHtml, "<!doctype html>" + frames}},
        {"/attachment",
         {"Content-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"frame.bin\"\r\n",
          kAttachment}},
        {"/provider-downgrade", {kHtml, provider("http://" + kPrimary + "/app/?x")}},
        {"/provider-local", {kHtml, provider(kLocalApp + "/app/?back")}},
        {"/pester", {kHtml, kPesteringFrame}},
    });
    also_allowed_ = {kStall->origin()};
  }

  // A frame of the page from the server.
  void add_frame(const std::string& path) { add_frame_of(server_->origin() + path); }
  void add_frame_of(const std::string& address) {
    s_->eval(window_, "var f = document.createElement('iframe'); f.src = " + Json(address).dump() +
                          "; document.body.appendChild(f);");
  }
  // Fills the page with `html` (one element covering it all) for real clicks.
  void fill_page(const std::string& html) {
    s_->eval(window_, "document.body.innerHTML = " + Json(html).dump() + ";");
    ASSERT_TRUE(s_->ask(window_, "!!document.getElementById('all')"));
  }
  size_t mailto_events() { return s_->rec.all("report:mailto").size(); }
  // Spends the window's three openings a minute that need no user.
  void spend_unasked() {
    s_->eval(window_, "for (var i = 0; i < 3; i++) window.open('https://example.com/spent' + i);");
    ASSERT_THAT(opened(3), SizeIs(3));
  }
  // The save panel that comes up: Escape closes it, and the main window has the keys again.
  ::testing::AssertionResult dismiss_save_panel(std::chrono::milliseconds wait = 10s) {
    std::string panel = other_active_window(xid_, wait);
    if (panel.empty()) return ::testing::AssertionFailure() << "no save panel";
    type_keys(panel, "Escape");
    if (!eventually([&] { return sh("xdotool getactivewindow") == xid_; }))
      return ::testing::AssertionFailure() << "the panel stayed";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Openings, AScriptedMoveOfTheMainPageAfterAnAwaitReachesTheOpenerOnce) {
  // Past the time the engine lets the evaluation's gesture carry over, then after an await.
  const std::string portal = "https://portal.example.com/pay?invoice=7";
  s_->eval(window_,
           "setTimeout(async function () { await new Promise(function (r) { "
           "setTimeout(r, 50); }); location.href = " +
               Json(portal).dump() + "; }, 1500);");
  auto nav = navigation(portal);
  ASSERT_TRUE(nav);
  EXPECT_FALSE(nav->value("gesture", true));
  EXPECT_THAT(opened(1), ElementsAre(portal));
  std::this_thread::sleep_for(1s);
  EXPECT_THAT(opened(2, 0ms), ElementsAre(portal));
  EXPECT_EQ(location(), "\"zorvane://localhost/index.html\"");
}

TEST_F(Openings, AFramesLoopsOfWindowsGetThreeAMinute) {
  add_frame("/windows");
  ASSERT_TRUE(s_->rec.wait("report:frame-done"));
  EXPECT_THAT(s_->rec.all("new-window"), SizeIs(40));
  std::this_thread::sleep_for(1s);
  EXPECT_THAT(opened(4, 0ms), SizeIs(3));

  // Its mailto windows, in a window of their own: three events.
  reopen_main();
  s_->eval(window_,
           "window.addEventListener('nimbra:mailto', function (e) { __report('mailto', e.detail); "
           "});");
  add_frame("/mailto");
  ASSERT_TRUE(s_->rec.wait("report:frame-done"));
  EXPECT_THAT(s_->rec.all("new-window"), SizeIs(30));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(mailto_events(), 3u);
  EXPECT_EQ(s_->rec.all("report:mailto").front(),
            Json("mailto:frame@example.com?subject=frame&body=b0"));
  EXPECT_THAT(opened(4, 0ms), SizeIs(3));  // no more than before
}

TEST_F(Openings, OneClickWhoseHandlerOpensFortyWindowsGivesOneLaunch) {
  fill_page(
      "<button id='all' style='position:fixed;inset:0;width:100%;height:100%' "
      "onclick='for (var i = 0; i < 40; i++) window.open(\"https://example.com/c\" + i)'>"
      "</button>");
  click(xid_, 400, 300);
  ASSERT_TRUE(eventually([&] { return s_->rec.all("new-window").size() == 40; }));
  EXPECT_THAT(opened(1), ElementsAre("https://example.com/c0"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(opened(2, 0ms), SizeIs(1));
}

TEST_F(Openings, RealClicksOnALinkReachTheOpenerEveryTime) {
  // More clicks than the three a minute that a page gets without the user.
  fill_page(
      "<a id='all' href='https://example.com/link' "
      "style='position:fixed;inset:0;display:block'>link</a>");
  for (size_t clicks = 1; clicks <= 5; ++clicks) {
    click(xid_, 400, 300);
    EXPECT_THAT(opened(clicks), SizeIs(clicks));
    std::this_thread::sleep_for(1200ms);
  }
  EXPECT_THAT(opened(6, 0ms), SizeIs(5));
  EXPECT_EQ(location(), "\"zorvane://localhost/index.html\"");
}

TEST_F(Openings, TwentyFiveAttachmentFramesGiveOneSavePanel) {
  const size_t before = shown_windows();
  const auto files = folder_names(downloads());
  add_frame("/attachments");
  std::string panel = other_active_window(xid_, 10s);
  ASSERT_FALSE(panel.empty()) << "no save panel";
  // Every frame's download has started (and met the panel's rule) once all are answered.
  EXPECT_TRUE(eventually([&] { return server_->served("/attachment") == 25; }));
  EXPECT_EQ(shown_windows(), before + 1);
  type_keys(panel, "Escape");
  ASSERT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == xid_; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(shown_windows(), before);
  EXPECT_EQ(sh("xdotool getactivewindow"), xid_);
  EXPECT_EQ(folder_names(downloads()), files);
}

TEST_F(Openings, ADownloadWhoseAnswerNeverComesHoldsNoSavePanel) {
  // A frame's download whose server does not answer; the user's own download meanwhile.
  fill_page("<a id='all' href='" + server_->origin() +
            "/attachment' style='position:fixed;inset:0;display:block'>attachment</a>");
  add_frame_of(kStall->origin() + "/frame");
  ASSERT_TRUE(eventually([&] { return kStall->asked(); }));
  click(xid_, 400, 300);
  EXPECT_TRUE(dismiss_save_panel());
  kStall->release();
}

TEST_F(Openings, AFramesDownloadsTakeOnlyThePressesInThatFrame) {
  spend_unasked();
  fill_page("<div id='all' style='position:fixed;inset:0'></div><iframe src='" + server_->origin() +
            "/pester' style='position:fixed;right:0;bottom:0;width:300px;height:200px;"
            "border:0'></iframe>");
  ASSERT_TRUE(s_->rec.wait("report:frame-ready"));
  const size_t before = shown_windows();
  // Presses in the main page: none is the frame's, however soon its downloads follow.
  for (int press = 0; press < 3; ++press) {
    click(xid_, 200, 150);
    std::this_thread::sleep_for(1200ms);  // past the press's reach
  }
  EXPECT_EQ(shown_windows(), before);
  EXPECT_EQ(sh("xdotool getactivewindow"), xid_);
  // A press in the frame is the frame's.
  click(xid_, 650, 500);
  EXPECT_TRUE(dismiss_save_panel());
}

TEST_F(Openings, APressGivesOneOutsideOpeningAndApartFromItOneDownload) {
  // A site's attachment: a viewer window, and a download as its fallback, in one click; then
  // one more window, which stays refused.
  const std::string attachment = Json(server_->origin() + "/attachment").dump();
  fill_page(
      "<button id='all' style='position:fixed;inset:0;width:100%;height:100%' onclick='"
      "window.open(\"https://example.com/viewer\"); location.href = " +
      attachment + "; window.open(\"https://example.com/more\");'></button>");
  click(xid_, 400, 300);
  EXPECT_THAT(opened(1), ElementsAre("https://example.com/viewer"));
  EXPECT_TRUE(dismiss_save_panel());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sh("xdotool getactivewindow"), xid_);
  EXPECT_THAT(opened(2, 0ms), SizeIs(1));
}

TEST_F(Openings, AHeldKeyIsOnePress) {
  spend_unasked();
  s_->eval(window_,
           "window.__keys = 0; ['keydown', 'keyup'].forEach(function (kind) { "
           "document.addEventListener(kind, function (e) { if (kind === 'keydown') __keys++; "
           "window.open('https://example.com/' + kind + __keys); }); });");
  // The test display has no key repeats (tests/lib/x-session.sh); this one needs them.
  sh("xset r on; xdotool windowactivate --sync " + xid_ +
     " >/dev/null 2>&1; xdotool keydown x; sleep 2; xdotool keyup x; xset r off");
  EXPECT_GT(s_->ask(window_, "__keys").value_or(Json(0)).get<int>(), 5) << "no repeats came";
  EXPECT_THAT(opened(4),
              UnorderedElementsAre("https://example.com/spent0", "https://example.com/spent1",
                                   "https://example.com/spent2", "https://example.com/keydown1"));
  std::this_thread::sleep_for(1s);
  EXPECT_THAT(opened(5, 0ms), SizeIs(4));
}

TEST_F(Openings, MakerHostsOverPlainHttpStayOutOfTheMainWindow) {
  // The pop-up that a foreign page sends to the maker's address over plain http.
  const std::string downgrade = "http://" + kPrimary + "/app/?x";
  ASSERT_TRUE(nimbra::oauth::open_oauth_popup(s_->app, server_->origin() + "/provider-downgrade"));
  ASSERT_TRUE(eventually([&] { return kProxy->asked_for(downgrade); }));
  std::this_thread::sleep_for(1500ms);  // the pop-up's page has loaded
  for (const Json& nav : s_->rec.all("nav")) EXPECT_NE(nav.value("url", ""), downgrade);
  for (const Json& load : s_->rec.all("load"))
    EXPECT_EQ(load.value("url", ""), "zorvane://localhost/index.html");
  EXPECT_EQ(location(), "\"zorvane://localhost/index.html\"");
  if (auto popup = find_window(s_->app, "oauth")) s_->close(popup);
  ASSERT_TRUE(eventually([&] { return !find_window(s_->app, "oauth"); }));

  // A link of the main page's, clicked by the user: asked for over https only (which the
  // proxy refuses here), never over plain http, and not handed to the opener.
  const std::string plain = "http://" + kPrimary + "/";
  fill_page("<a id='all' href='" + plain + "' style='position:fixed;inset:0;display:block'>x</a>");
  click(xid_, 400, 300);
  ASSERT_TRUE(navigation(plain));
  ASSERT_TRUE(navigation("https://" + kPrimary + "/"));
  EXPECT_FALSE(kProxy->asked_for(plain));
  EXPECT_THAT(opened(1, 500ms), IsEmpty());
}

TEST_F(Openings, AnApplicationOnALocalHttpServerLoadsAndTakesThePopupsReturn) {
  close_main();
  auto address = nimbra::url::parse(kLocalApp + "/app/");
  ASSERT_TRUE(address);
  window_ = open_main(WebUrl{*address}, "Local app", true);
  ASSERT_TRUE(window_);
  auto finished = [&](const std::string& url) {
    return s_->rec.wait("load", 10s, [&](const Json& v) {
      return v.value("url", "") == url && v.value("stage", "") == "finished";
    });
  };
  ASSERT_TRUE(finished(kLocalApp + "/app/"));

  setenv("NIMBRA_URL", (kLocalApp + "/app/").c_str(), 1);
  auto popup = nimbra::oauth::open_oauth_popup(s_->app, server_->origin() + "/provider-local");
  unsetenv("NIMBRA_URL");
  ASSERT_TRUE(popup) << popup.error();
  EXPECT_TRUE(finished(kLocalApp + "/app/?back"));
  EXPECT_TRUE(eventually([&] { return !find_window(s_->app, "oauth"); }));
  EXPECT_THAT(opened(1, 500ms), IsEmpty());
}

}  // namespace
}  // namespace zorvane::gtk_test
