/*
 * Checks the shell's start-up and how it recovers. Start-up is checked through the main window's
 * spec, launch links held in the MailtoInbox state until the first finished load, and the error
 * that start-up returns and prints when it fails. Two kinds of recovery are covered. An ended web
 * process closes the OAuth pop-up or reloads the main page, until three ends within a minute bring
 * up a crash page. A failed network load shows an offline page and retries after a growing wait or
 * when the network comes up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_fixture.h"
#include "src/deeplink.h"
#include "src/oauth.h"
#include "src/offline_recovery.h"
#include "src/web_process_recovery.h"

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zorvane::LoadFailure;
using zorvane::LoadFailureKind;
using zorvane::PageLoadStage;
using zorvane::WebProcessEnd;
using namespace std::chrono_literals;

class SetupTest : public AppTest {};

TEST_F(SetupTest, MainWindowOptions) {
  // Starts on a mail subdomain of the second domain rather than the built-in address, so the
  // spec's url shows that the address passed in is the one loaded.
  start("https://mail." + std::string(build_hosts::kSecondDomain) + "/app/");
  auto spec = driver_.window_spec("main");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->url, "https://mail." + std::string(build_hosts::kSecondDomain) + "/app/");
  EXPECT_EQ(driver_.current_url("main"), spec->url);  // the first load was allowed
  EXPECT_EQ(spec->title, "Nimbra");
  ASSERT_TRUE(spec->inner_size && spec->min_inner_size && spec->traffic_light_position);
  EXPECT_EQ(spec->inner_size->width, 1280);
  EXPECT_EQ(spec->inner_size->height, 800);
  EXPECT_EQ(spec->min_inner_size->width, 800);
  EXPECT_EQ(spec->min_inner_size->height, 600);
  EXPECT_EQ(spec->traffic_light_position->x, 15);
  EXPECT_EQ(spec->traffic_light_position->y, 18);
  EXPECT_FALSE(spec->drag_drop_enabled);
  EXPECT_EQ(spec->title_bar_style, zorvane::TitleBarStyle::Overlay);
  EXPECT_TRUE(spec->hidden_title);
  ASSERT_FALSE(spec->init_scripts.empty());
  EXPECT_EQ(spec->init_scripts.back(), kBridge);  // after the shell's own bundles
  // A zero parent marks a top-level window; the OAuth pop-up is the one with a parent.
  EXPECT_EQ(spec->parent, 0u);
  EXPECT_EQ(driver_.window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(driver_.menu_bar());
  EXPECT_EQ(driver_.status_icons().size(), 1u);
}

// Only mailto links are queued, in launch order; the nimbra link and the text that is not a link
// are dropped. Nothing reaches the page before a load finishes, and the first Finished gives the
// title bar script and then one mailto_script with both links.
TEST_F(SetupTest, LaunchMailtoLinksWaitForTheFirstFinishedLoad) {
  driver_.set_launch_links(
      {"mailto:a@x.test", "nimbra://oauth-complete", "not a link", "mailto:b@x.test"});
  start();
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  EXPECT_THAT(inbox->snapshot().pending, ElementsAre("mailto:a@x.test", "mailto:b@x.test"));
  // Each queued link brought the window forward; the nimbra link did nothing.
  using enum zorvane::WindowAction;
  EXPECT_THAT(actions("main"), ElementsAre(Unminimize, Show, Focus, Unminimize, Show, Focus));
  EXPECT_TRUE(scripts("main").empty());

  const std::string url(build_hosts::kAppUrl);
  driver_.page_load("main", url, PageLoadStage::Started);
  driver_.page_load("main", url, PageLoadStage::Finished);
  EXPECT_THAT(
      scripts("main"),
      ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test", "mailto:b@x.test"})));
}

TEST_F(SetupTest, FailuresStopStartUp) {
  const struct {
    std::string address;
    std::string error;
  } cases[] = {
      {"", "Invalid NIMBRA_URL: relative URL without a base"},
      {"nimbra", "Invalid NIMBRA_URL: relative URL without a base"},
      {"https://exa mple.com/", "Invalid NIMBRA_URL: invalid domain character"},
  };
  for (const auto& c : cases) {
    // Each bad address gets a fresh HeadlessDriver with its own config folder, so no failed start
    // leaves state in driver_. The parser's message follows Invalid NIMBRA_URL, and the whole
    // error is returned and also printed once to stderr with a newline.
    zorvane::headless::HeadlessDriver driver;
    driver.set_user_folder(zorvane::UserFolder::Config, dir_ / "config");
    ::testing::internal::CaptureStderr();
    auto app = driver.start(program_builder(c.address), program_context());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(app) << c.address;
    EXPECT_EQ(app.error(), "Failed to setup app: " + c.error);
    EXPECT_EQ(err, "Failed to setup app: " + c.error + "\n");
    EXPECT_TRUE(driver.window_labels().empty());
  }

  zorvane::headless::HeadlessDriver refusing;
  refusing.set_user_folder(zorvane::UserFolder::Config, dir_ / "config");
  // The address is valid, but window creation fails, so start-up stops at the window step with the
  // driver's reason as the error.
  refusing.fail_next_window("no display");
  ::testing::internal::CaptureStderr();
  auto app = refusing.start(program_builder(std::string(build_hosts::kAppUrl)), program_context());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no display\n");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "Failed to setup app: no display");
  EXPECT_FALSE(refusing.menu_bar());  // nothing after the window step ran
}

TEST_F(SetupTest, AnEndedWebProcessReloadsTheMainPageAndClosesThePopUp) {
  start();
  const std::string address(build_hosts::kAppUrl);
  driver_.load_page("main", address);
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  // Returns only the scripts recorded after index from, so each check sees what one recovery step
  // added; scripts() drains first and leaves out the shell's event deliveries.
  auto scripts_since = [&](size_t from) {
    auto all = scripts();
    return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
  };
  auto ended = [&](std::string_view label, WebProcessEnd reason) {
    ::testing::internal::CaptureStderr();
    driver_.end_web_process(label, reason);
    EXPECT_TRUE(driver_.drain());
    return ::testing::internal::GetCapturedStderr();
  };

  ASSERT_TRUE(oauth::open_oauth_popup(app_, "/auth/start"));
  ASSERT_TRUE(driver_.drain());
  ASSERT_TRUE(driver_.has_window("oauth"));
  EXPECT_EQ(ended("oauth", WebProcessEnd::TerminatedByApi),
            "setup: the web process of window oauth was ended by the program; closing the "
            "window\n");
  EXPECT_FALSE(driver_.has_window("oauth"));

  // The address that was showing is loaded again through the navigation policy; a link that
  // arrives before the new page has finished waits for it.
  ASSERT_TRUE(driver_.navigate("main", address + "inbox"));
  // The main window's ends reload the address it was showing (inbox), not the start-up address.
  const size_t before = scripts().size();
  EXPECT_EQ(ended("main", WebProcessEnd::Crashed),
            "setup: the web process of window main crashed; loading it again\n");
  EXPECT_EQ(driver_.current_url("main"), address + "inbox");
  // The reload clears the inbox's readiness, so the mailto link opened next is held until the
  // reloaded page finishes.
  EXPECT_FALSE(inbox->snapshot().ready);
  driver_.open_links({"mailto:a@x.test"});
  EXPECT_THAT(scripts_since(before), ElementsAre());
  driver_.page_load("main", address, PageLoadStage::Started);
  driver_.page_load("main", address, PageLoadStage::Finished);
  EXPECT_THAT(scripts_since(before),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test"})));
  EXPECT_EQ(ended("main", WebProcessEnd::ExceededMemoryLimit),
            "setup: the web process of window main exceeded its memory limit; loading it again\n");
  EXPECT_EQ(driver_.current_url("main"), address + "inbox");

  // The third end within a minute: the crash page, whose loads are not the application's, so
  // that links keep waiting; its link loads the address again.
  EXPECT_EQ(ended("main", WebProcessEnd::Crashed),
            "setup: the web process of window main crashed (3 times within a minute); not "
            "loading it again until asked\n");
  // The crash page is shown at about:blank; its Try again link carries the address that was
  // showing, inbox included.
  EXPECT_EQ(driver_.current_url("main"), "about:blank");
  EXPECT_THAT(driver_.shown_html("main"),
              HasSubstr("<a id=\"try-again\" href=\"" + address + "inbox\">Try again</a>"));
  driver_.open_links({"mailto:b@x.test"});
  const size_t shown = scripts().size();
  // Finishing the crash page adds no scripts and the link stays pending, because that page is not
  // the application's; only loading the address again delivers it, after the title bar script.
  driver_.page_load("main", "about:blank", PageLoadStage::Started);
  driver_.page_load("main", "about:blank", PageLoadStage::Finished);
  EXPECT_THAT(scripts_since(shown), ElementsAre());
  EXPECT_THAT(inbox->snapshot().pending, ElementsAre("mailto:b@x.test"));
  ASSERT_TRUE(driver_.load_page("main", address));
  EXPECT_THAT(scripts_since(shown),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:b@x.test"})));
}

// Drives a separate WebProcessRecovery on the main loop with explicit times from t0, so the
// one-minute rule is tested without waiting. Each round first moves the window to elsewhere, so a
// reload keeps it there and only the crash page changes it. Trace: at 60 s the end at 0 s is a
// full minute old and no longer counts; at 92 s the ends at 60, 91 and 92 make three.
TEST_F(SetupTest, OnlyThreeEndsWithinAMinuteStopTheReloads) {
  start();
  const std::string address = std::string(build_hosts::kAppUrl) + "?a=1&b=2";
  WebProcessRecovery recovery(url::parse(address).value());
  // The address is written into an HTML attribute, so its ampersand comes out as &amp;.
  EXPECT_THAT(WebProcessRecovery::crash_page(url::parse(address).value()),
              HasSubstr("href=\"" + std::string(build_hosts::kAppUrl) + "?a=1&amp;b=2\""));
  const auto t0 = WebProcessRecovery::Clock::now();
  using std::chrono::seconds;
  const struct {
    seconds at;
    bool crash_page;
  } ends[] = {{seconds(0), false},  {seconds(30), false}, {seconds(60), false},
              {seconds(91), false}, {seconds(92), true},  {seconds(93), true}};
  for (const auto& end : ends) {
    ASSERT_TRUE(driver_.navigate("main", std::string(build_hosts::kAppUrl) + "elsewhere"));
    ::testing::internal::CaptureStderr();
    on_loop([&](const zorvane::AppHandle& app) {
      recovery.on_ended(app, zorvane::find_window(app, "main"), WebProcessEnd::Crashed,
                        t0 + end.at);
    });
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(driver_.current_url("main"),
              end.crash_page ? "about:blank" : std::string(build_hosts::kAppUrl) + "elsewhere")
        << end.at.count();
  }
}

TEST_F(SetupTest, ALoadThatFailsOnTheNetworkShowsWhyAndComesBackByItself) {
  driver_.set_launch_links({"mailto:a@x.test"});
  start();
  const std::string address(build_hosts::kAppUrl);
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  const LoadFailure refused{
      LoadFailureKind::Refused, "Could not connect to nimbra.app: Connection refused", {}};
  // Fails the load, checks that the window moved to about:blank, then completes that about:blank
  // load as the offline page's own load, and returns what was printed.
  auto fail = [&](const LoadFailure& failure) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(driver_.fail_load("main", address, failure));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(driver_.current_url("main"), "about:blank");
    driver_.page_load("main", "about:blank", PageLoadStage::Started);
    driver_.page_load("main", "about:blank", PageLoadStage::Finished);
    return err;
  };

  // The offline page, as a page of the program's own: the title bar as after any load, the
  // link kept for the application's page. Said once per spell of failures.
  EXPECT_EQ(fail(refused),
            "setup: the main page could not be loaded (Could not connect to nimbra.app: "
            "Connection refused); showing why instead\n");
  const std::string page = driver_.shown_html("main");
  EXPECT_THAT(page, HasSubstr("<h1>Nimbra cannot reach nimbra.app</h1>"));
  EXPECT_THAT(page, HasSubstr("nimbra.app refused the connection."));
  EXPECT_THAT(page, HasSubstr("<a id=\"try-again\" href=\"" + address + "\">Try again</a>"));
  EXPECT_THAT(page, HasSubstr("Could not connect to nimbra.app: Connection refused"));
  EXPECT_THAT(scripts(), ElementsAre(kTitlebar));
  EXPECT_FALSE(inbox->snapshot().ready);
  EXPECT_THAT(inbox->snapshot().pending, ElementsAre("mailto:a@x.test"));

  // Tried again after a wait that grows, the address loaded as the first load was.
  EXPECT_THAT(driver_.timers(), ElementsAre(3000ms));
  driver_.fire_timers();
  EXPECT_EQ(driver_.current_url("main"), address);
  // A second failure in the same spell prints nothing, and the wait grows by half: 3000 ms becomes
  // 4500 ms.
  EXPECT_EQ(fail(refused), "");
  EXPECT_THAT(driver_.timers(), ElementsAre(4500ms));
  // The network comes up: at once; the try planned before is not made.
  driver_.network_changed(false);
  EXPECT_EQ(driver_.current_url("main"), "about:blank");
  ::testing::internal::CaptureStderr();
  driver_.network_changed(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "setup: the network came up; loading the main page again\n");
  EXPECT_EQ(driver_.current_url("main"), address);
  // Another failure kind in the same spell also prints nothing, shows its own explanation and adds
  // a 6750 ms wait, while the 4500 ms timer is still listed.
  EXPECT_EQ(fail({LoadFailureKind::NameNotResolved, "Error resolving", {}}), "");
  EXPECT_THAT(driver_.shown_html("main"), HasSubstr("The name nimbra.app could not be looked up"));
  EXPECT_THAT(driver_.timers(), ElementsAre(4500ms, 6750ms));

  // The application's page comes: the link is handed over once, and no try follows.
  driver_.page_load("main", address, PageLoadStage::Started);
  driver_.page_load("main", address, PageLoadStage::Finished);
  // Four title bar scripts: one for each of the three offline pages and one for the application's
  // page, which alone delivers the link.
  EXPECT_THAT(scripts(), ElementsAre(kTitlebar, kTitlebar, kTitlebar, kTitlebar,
                                     deeplink::mailto_script({"mailto:a@x.test"})));
  ASSERT_TRUE(driver_.navigate("main", address + "inbox"));
  // After the application's page has loaded, neither the old timer nor a network change reloads,
  // so the window keeps the inbox address.
  driver_.fire_timers();
  driver_.network_changed(true);
  EXPECT_EQ(driver_.current_url("main"), address + "inbox");

  // A certificate is never tried again by itself, and its page offers no way past it; a
  // network that comes up tries it again, under the same checks.
  EXPECT_EQ(fail({LoadFailureKind::Certificate,
                  "the signing certificate authority is not known",
                  {zorvane::CertificateProblem::UnknownAuthority}}),
            "setup: the main page could not be loaded (the signing certificate authority is not "
            "known); showing why instead\n");
  EXPECT_THAT(driver_.shown_html("main"),
              HasSubstr("The certificate nimbra.app showed was not accepted: it is not signed by "
                        "an authority this computer trusts."));
  EXPECT_THAT(driver_.shown_html("main"), Not(HasSubstr("try-again")));
  EXPECT_THAT(driver_.timers(), ElementsAre());
  driver_.network_changed(true);
  EXPECT_EQ(driver_.current_url("main"), address);
}

// The wait is 3000 ms times 1.5 for each failure after the first, without the fraction and capped
// at a minute. For 5 failures, 3000 × 5.0625 = 15187.5, giving 15187 ms. For 9 failures, 76886 ms
// becomes 60000 ms.
TEST(OfflineRecovery, TheWaitGrowsToAMinute) {
  const std::pair<size_t, std::chrono::milliseconds> waits[] = {
      {1, 3000ms},  {2, 4500ms},  {3, 6750ms},   {5, 15187ms},
      {8, 51257ms}, {9, 60000ms}, {500, 60000ms}};
  for (const auto& [failures, wait] : waits)
    EXPECT_EQ(OfflineRecovery::retry_delay(failures), wait) << failures;
}

}  // namespace
}  // namespace nimbra::testing
