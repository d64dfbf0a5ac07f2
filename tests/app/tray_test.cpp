/*
 * Tests of the tray icon. Each test calls start() and then works through driver_. It reads back
 * the icon spec with its menu, sends icon events and menu item activations, and compares the
 * window actions recorded for "main" once driver_.drain() has returned true. The last test calls
 * tray::init_tray a second time on the app's loop with bytes that are no image.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_fixture.h"
#include "src/tray.h"

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using zorvane::IconEvent;
using zorvane::WindowAction;

class TrayTest : public AppTest {};

TEST_F(TrayTest, TheIconAndItsMenu) {
  start();
  auto icons = driver_.status_icons();
  ASSERT_EQ(icons.size(), 1u);
  // Each entry pairs an icon handle (.first, used to send events in the next test) with the spec
  // it was made from (.second).
  const auto& spec = icons[0].second;
  EXPECT_EQ(spec.width, 22u);
  EXPECT_EQ(spec.height, 22u);
  EXPECT_EQ(spec.tooltip, "Nimbra");
  // Left click is kept free for showing the main window, so only another click opens this menu.
  EXPECT_FALSE(spec.menu_on_left_click);
  ASSERT_TRUE(spec.menu);
  ASSERT_EQ(spec.menu->items.size(), 2u);
  EXPECT_EQ(spec.menu->items[0]->id, "open");
  EXPECT_EQ(spec.menu->items[0]->label, "Open Nimbra");
  EXPECT_EQ(spec.menu->items[1]->id, "quit");
  EXPECT_EQ(spec.menu->items[1]->label, "Quit");
  for (const auto& item : spec.menu->items) {
    EXPECT_TRUE(item->enabled);
    EXPECT_FALSE(item->accelerator);
  }
}

TEST_F(TrayTest, OnlyAReleasedLeftClickShowsTheMainWindow) {
  start();
  const auto icon = driver_.status_icons().at(0).first;
  using enum IconEvent::Kind;
  using enum zorvane::MouseButton;
  using enum zorvane::ButtonState;
  // Eight events, of which only the plain left click released ({Click, Left, Up}) should act.
  // Presses, double clicks, right and middle clicks, and hover events must add nothing, so the
  // recorded actions hold exactly one bring-forward sequence.
  const IconEvent events[] = {
      {Click, Left, Down}, {Click, Left, Up}, {DoubleClick, Left, Up}, {Click, Right, Up},
      {Click, Middle, Up}, {Enter, Left, Up}, {Move, Left, Up},        {Leave, Left, Up},
  };
  for (const auto& event : events) driver_.icon_event(icon, event);
  ASSERT_TRUE(driver_.drain());
  // Brought forward: unminimised as well (the shell's bring_window_forward).
  EXPECT_THAT(actions("main"),
              ElementsAre(WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus));
}

TEST_F(TrayTest, OpenShowsTheHiddenWindowAndQuitEndsTheApp) {
  start();
  // The close request is refused, which hides the window and leaves the app running. That is why
  // Hide comes first below and "open" has a hidden window to show.
  EXPECT_FALSE(driver_.request_close("main"));
  driver_.activate_menu_item("new_message");  // the bar's ids do nothing here
  driver_.activate_menu_item("open");
  ASSERT_TRUE(driver_.drain());
  EXPECT_THAT(actions("main"), ElementsAre(WindowAction::Hide, WindowAction::Unminimize,
                                           WindowAction::Show, WindowAction::Focus));
  EXPECT_TRUE(driver_.geometry("main").visible);

  driver_.activate_menu_item("quit");
  // Quitting from the menu must end the event loop with exit status 0, not by a crash or a signal.
  auto status = driver_.wait_for_exit();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  app_.reset();
}

TEST_F(TrayTest, AnUndecodableImageFailsAndMakesNoIcon) {
  start();
  Result<void> made = ok();
  // The callback runs on the app's loop and overwrites the ok() default with the result of
  // init_tray. The count stays at 1 because the icon made by start() remains and no second one is
  // added.
  on_loop([&](const zorvane::AppHandle& app) { made = tray::init_tray(app, "not a png"); });
  EXPECT_FALSE(made);
  EXPECT_EQ(driver_.status_icons().size(), 1u);
}

}  // namespace
}  // namespace nimbra::testing
