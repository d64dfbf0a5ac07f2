#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_fixture.h"
#include "src/deeplink.h"
#include "src/oauth.h"
#include "src/web_process_recovery.h"

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zorvane::PageLoadStage;
using zorvane::WebProcessEnd;

class SetupTest : public AppTest {};

TEST_F(SetupTest, MainWindowOptions) {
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
  EXPECT_EQ(spec->parent, 0u);
  EXPECT_EQ(driver_.window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(driver_.menu_bar());
  EXPECT_EQ(driver_.status_icons().size(), 1u);
}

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

  // The address is loaded again through the navigation policy, wherever the page was; a link
  // that arrives before the new page has finished waits for it.
  ASSERT_TRUE(driver_.navigate("main", address + "inbox"));
  const size_t before = scripts().size();
  EXPECT_EQ(ended("main", WebProcessEnd::Crashed),
            "setup: the web process of window main crashed; loading it again\n");
  EXPECT_EQ(driver_.current_url("main"), address);
  EXPECT_FALSE(inbox->snapshot().ready);
  driver_.open_links({"mailto:a@x.test"});
  EXPECT_THAT(scripts_since(before), ElementsAre());
  driver_.page_load("main", address, PageLoadStage::Started);
  driver_.page_load("main", address, PageLoadStage::Finished);
  EXPECT_THAT(scripts_since(before),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test"})));
  EXPECT_EQ(ended("main", WebProcessEnd::ExceededMemoryLimit),
            "setup: the web process of window main exceeded its memory limit; loading it again\n");
  EXPECT_EQ(driver_.current_url("main"), address);

  // The third end within a minute: the crash page, whose loads are not the application's, so
  // that links keep waiting; its link loads the address again.
  EXPECT_EQ(ended("main", WebProcessEnd::Crashed),
            "setup: the web process of window main crashed (3 times within a minute); not "
            "loading it again until asked\n");
  EXPECT_EQ(driver_.current_url("main"), "about:blank");
  EXPECT_THAT(driver_.shown_html("main"),
              HasSubstr("<a id=\"try-again\" href=\"" + address + "\">Try again</a>"));
  driver_.open_links({"mailto:b@x.test"});
  const size_t shown = scripts().size();
  driver_.page_load("main", "about:blank", PageLoadStage::Started);
  driver_.page_load("main", "about:blank", PageLoadStage::Finished);
  EXPECT_THAT(scripts_since(shown), ElementsAre());
  EXPECT_THAT(inbox->snapshot().pending, ElementsAre("mailto:b@x.test"));
  ASSERT_TRUE(driver_.load_page("main", address));
  EXPECT_THAT(scripts_since(shown),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:b@x.test"})));
}

TEST_F(SetupTest, OnlyThreeEndsWithinAMinuteStopTheReloads) {
  start();
  const std::string address = std::string(build_hosts::kAppUrl) + "?a=1&b=2";
  WebProcessRecovery recovery(url::parse(address).value());
  EXPECT_THAT(recovery.crash_page(),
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
    EXPECT_EQ(driver_.current_url("main"), end.crash_page ? "about:blank" : address)
        << end.at.count();
  }
}

}  // namespace
}  // namespace nimbra::testing
