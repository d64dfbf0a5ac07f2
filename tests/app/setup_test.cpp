#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_fixture.h"
#include "src/deeplink.h"

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using zorvane::PageLoadStage;

class SetupTest : public AppTest {};

TEST_F(SetupTest, MainWindowOptions) {
  start("https://mail." + std::string(settings::kSecondDomain) + "/app/");
  auto spec = backend_.window_spec("main");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->url, "https://mail." + std::string(settings::kSecondDomain) + "/app/");
  EXPECT_EQ(backend_.current_url("main"), spec->url);  // the first load was allowed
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
  EXPECT_EQ(backend_.window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(backend_.menu_bar());
  EXPECT_EQ(backend_.status_icons().size(), 1u);
}

TEST_F(SetupTest, LaunchMailtoLinksWaitForTheFirstFinishedLoad) {
  backend_.set_launch_links(
      {"mailto:a@x.test", "nimbra://oauth-complete", "not a link", "mailto:b@x.test"});
  start();
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  EXPECT_THAT(inbox->snapshot().pending, ElementsAre("mailto:a@x.test", "mailto:b@x.test"));
  // Each queued link brought the window forward; the nimbra link did nothing.
  using enum zorvane::WindowAction;
  EXPECT_THAT(actions("main"), ElementsAre(Unminimize, Show, Focus, Unminimize, Show, Focus));
  EXPECT_TRUE(scripts("main").empty());

  const std::string url(settings::kAppUrl);
  backend_.page_load("main", url, PageLoadStage::Started);
  backend_.page_load("main", url, PageLoadStage::Finished);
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
    zorvane::headless::HeadlessBackend backend;
    backend.set_user_folder(zorvane::UserFolder::Config, dir_ / "config");
    ::testing::internal::CaptureStderr();
    auto app = backend.start(program_builder(c.address), program_context());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(app) << c.address;
    EXPECT_EQ(app.error(), "Failed to setup app: " + c.error);
    EXPECT_EQ(err, "Failed to setup app: " + c.error + "\n");
    EXPECT_TRUE(backend.window_labels().empty());
  }

  zorvane::headless::HeadlessBackend refusing;
  refusing.set_user_folder(zorvane::UserFolder::Config, dir_ / "config");
  refusing.fail_next_window("no display");
  ::testing::internal::CaptureStderr();
  auto app = refusing.start(program_builder(std::string(settings::kAppUrl)), program_context());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no display\n");
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "Failed to setup app: no display");
  EXPECT_FALSE(refusing.menu_bar());  // nothing after the window step ran
}

}  // namespace
}  // namespace nimbra::testing
