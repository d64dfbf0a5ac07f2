/*
 * Checks menus through the headless driver. Each item activation reaches every registered menu
 * handler in registration order, whichever menu holds the item. The bar set on the backend carries
 * submenus, roles, standard items and parsed accelerators, and replacing the bar releases the old
 * one. A bad accelerator, a null entry and setting the bar off the main thread each come back as
 * errors.
 */
#include <gtest/gtest.h>

#include "components_fixture.h"
#include "tests/zorvane/png_samples.h"
#include "zorvane/backend_internal.h"

namespace zorvane {
namespace {

const std::string& kPng = testing::kRedPixelPng;

// The id doubles as the label, the item is enabled, and creation is expected to succeed.
MenuItem item(const AppHandle& app, const char* id, std::optional<std::string> accel = {}) {
  return create_menu_item(app, id, id, true, std::move(accel)).value();
}

TEST(MenuHandlers, EveryClickReachesEveryHandlerInRegistrationOrder) {
  headless::HeadlessDriver driver;
  std::vector<std::string> calls;  // touched on the loop thread only
  auto app = testing::start_app(driver, {}, {}, [&](const AppHandle& app) {
    auto bar = create_menu(app, {create_submenu(app, "File", {item(app, "new_message")}).value()});
    ASSERT_TRUE(set_app_menu(app, *bar).ok());
    set_menu_handler(app, [&](const AppHandle& a, std::string_view id) {
      EXPECT_TRUE(is_main_thread(a));
      calls.push_back("bar:" + std::string(id));
    });
    StatusIconOptions icon;
    icon.png = kPng;
    icon.menu = create_menu(app, {item(app, "open"), item(app, "quit")}).value();
    icon.menu_handler = [&](const AppHandle&, std::string_view id) {
      calls.push_back("icon:" + std::string(id));
    };
    ASSERT_TRUE(create_status_icon(app, std::move(icon)).ok());
  });
  ASSERT_TRUE(app);

  // Both handlers get every activation, with the bar's handler first because it was registered
  // first. This is why "new_message" also reaches the icon's handler, even though the icon's menu
  // does not hold it.
  driver.activate_menu_item("new_message");  // an item of the bar
  driver.activate_menu_item("quit");         // an item of the icon's menu
  ASSERT_TRUE(driver.drain());
  EXPECT_EQ(calls, (std::vector<std::string>{"bar:new_message", "icon:new_message", "bar:quit",
                                             "icon:quit"}));
}

TEST(MenuBar, ItemsReachTheBackendAndAReplacedBarIsDropped) {
  headless::HeadlessDriver driver;
  // The weak_ptr watches the first bar without keeping it alive, so its expiry shows that nothing
  // else still holds it.
  std::weak_ptr<const MenuData> first;
  auto app = testing::start_app(driver, {}, {}, [&](const AppHandle& app) {
    auto window_menu = create_submenu(app, "Window",
                                      {create_standard_item(app, StandardItem::Minimize).value(),
                                       item(app, "prev_tab", "Control+Shift+Tab")},
                                      MenuRole::Window);
    auto bar = create_menu(app, {window_menu.value()}).value();
    first = bar;
    ASSERT_TRUE(set_app_menu(app, bar).ok());
  });
  ASSERT_TRUE(app);
  auto shown = driver.menu_bar();
  ASSERT_TRUE(shown && shown->items.size() == 1);
  const MenuItemData& window_menu = *shown->items[0];
  EXPECT_EQ(window_menu.kind, MenuItemData::Kind::Submenu);
  EXPECT_EQ(window_menu.role, MenuRole::Window);
  ASSERT_EQ(window_menu.items.size(), 2u);
  EXPECT_EQ(window_menu.items[0]->standard, StandardItem::Minimize);
  EXPECT_EQ(window_menu.items[1]->accelerator,
            (Accelerator{.control = true, .shift = true, .key = "Tab"}));
  // Dropping the test's own copy of the shown bar keeps it from holding the first bar alive.
  shown.reset();

  // The replacement is set from the loop because set_app_menu accepts calls only on the main
  // thread.
  ASSERT_TRUE(driver.run_on_loop([&] {
    auto help = create_submenu(app, "Help", {item(app, "help")}, MenuRole::Help).value();
    ASSERT_TRUE(set_app_menu(app, create_menu(app, {help}).value()).ok());
  }));
  // Two sets are counted: one in setup and one just above.
  EXPECT_EQ(driver.menu_bar_sets(), 2);
  EXPECT_EQ(driver.menu_bar()->items[0]->label, "Help");
  EXPECT_TRUE(first.expired()) << "the replaced bar is still held";
}

TEST(MenuItems, RefusalsComeBackAsErrors) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  auto bad = create_menu_item(app, "x", "X", true, "CmdOrCtrl+Nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid accelerator \"CmdOrCtrl+Nope\": unknown key \"Nope\"");
  // A null entry in the item list makes menu creation fail.
  EXPECT_FALSE(create_menu(app, {nullptr}).ok());
  // The bar is set on the main thread only. Builds that check the rule abort on such a call
  // instead (MainThreadCheckDeathTest).
  if (detail::main_thread_checked()) return;
  auto bar = create_menu(app, {}).value();
  auto from_test_thread = set_app_menu(app, bar);
  ASSERT_FALSE(from_test_thread.ok());
  EXPECT_EQ(from_test_thread.error(), "set_app_menu must be called on the main thread");
  EXPECT_EQ(driver.menu_bar_sets(), 0);
}

}  // namespace
}  // namespace zorvane
