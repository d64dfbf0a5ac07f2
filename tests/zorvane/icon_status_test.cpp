/*
 * Checks status icons on the headless driver. A PNG that fails to decode makes creation return the
 * decoder's error and leaves no icon. A valid PNG reaches the backend as a 1 by 1 RGBA image with
 * its tooltip and left-click setting. Each icon's events reach only that icon's handler, in the
 * order they were sent.
 */
#include <gtest/gtest.h>

#include "components_fixture.h"
#include "tests/zorvane/png_samples.h"

namespace zorvane {
namespace {

const std::string& kPng = testing::kRedPixelPng;

TEST(StatusIcon, UndecodablePngMakesNoIcon) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  // The optional shows whether the lambda ran on the loop at all, separately from the result of
  // the call.
  std::optional<Result<void>> made;
  ASSERT_TRUE(driver.run_on_loop([&] {
    StatusIconOptions options;
    options.png = kPng.substr(0, 30);  // cut short
    options.tooltip = "Nimbra";
    made = create_status_icon(app, std::move(options));
  }));
  ASSERT_TRUE(made && !made->ok());
  EXPECT_TRUE(made->error().starts_with("invalid PNG image: ")) << made->error();
  EXPECT_TRUE(driver.status_icons().empty());
}

TEST(StatusIcon, DecodedImageAndItsOwnEvents) {
  headless::HeadlessDriver driver;
  std::vector<std::pair<int, IconEvent>> events;  // (icon number, event)
  auto app = testing::start_app(driver, {}, {}, [&](const AppHandle& app) {
    // Each icon's handler captures its own n, so every recorded event names the icon it came from.
    for (int n : {1, 2}) {
      StatusIconOptions options;
      options.png = kPng;
      options.tooltip = "Nimbra";
      options.menu_on_left_click = false;
      options.icon_handler = [&, n](const AppHandle&, const IconEvent& e) {
        events.emplace_back(n, e);
      };
      ASSERT_TRUE(create_status_icon(app, std::move(options)).ok());
    }
  });
  ASSERT_TRUE(app);
  auto icons = driver.status_icons();
  ASSERT_EQ(icons.size(), 2u);
  // Each entry pairs the backend's icon id with the spec it was given, and the first entry is the
  // icon created first.
  const StatusIconSpec& spec = icons[0].second;
  EXPECT_EQ(spec.width, 1u);
  EXPECT_EQ(spec.height, 1u);
  EXPECT_EQ(spec.rgba, std::string("\xff\x00\x00\xff", 4));
  EXPECT_EQ(spec.tooltip, "Nimbra");
  EXPECT_FALSE(spec.menu_on_left_click);

  using K = IconEvent::Kind;
  const IconEvent press{K::Click, MouseButton::Left, ButtonState::Down};
  const IconEvent release{K::Click, MouseButton::Left, ButtonState::Up};
  const IconEvent right{K::Click, MouseButton::Right, ButtonState::Up};
  const IconEvent leave{K::Leave};
  // Events go to the second icon before the first, so the expected order follows the sending
  // order, not the icon order. drain delivers the queued events before they are checked.
  driver.icon_event(icons[1].first, press);
  driver.icon_event(icons[1].first, release);
  driver.icon_event(icons[0].first, right);
  driver.icon_event(icons[0].first, leave);
  ASSERT_TRUE(driver.drain());
  ASSERT_EQ(events.size(), 4u);
  // A leave event sets only its kind, so button and state keep their defaults on both sides of the
  // comparison.
  auto same = [](const IconEvent& a, const IconEvent& b) {
    return a.kind == b.kind && a.button == b.button && a.state == b.state;
  };
  EXPECT_TRUE(events[0].first == 2 && same(events[0].second, press));
  EXPECT_TRUE(events[1].first == 2 && same(events[1].second, release));
  EXPECT_TRUE(events[2].first == 1 && same(events[2].second, right));
  EXPECT_TRUE(events[3].first == 1 && same(events[3].second, leave));
}

}  // namespace
}  // namespace zorvane
