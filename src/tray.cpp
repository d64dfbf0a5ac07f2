/*
 * Creates the status icon with an "Open Nimbra" and "Quit" menu and routes its events: the menu
 * ids go to on_menu_click, and a left click on the icon itself shows the main window.
 */
#include "src/tray.h"

#include "config/assets.h"
#include "src/labels.h"

namespace nimbra::tray {

Result<void> init_tray(const zorvane::AppHandle& app, std::string_view png) {
  // The ids "open" and "quit" are what on_menu_click compares against; renaming one here leaves
  // its item doing nothing.
  auto open = zorvane::create_menu_item(app, "open", "Open Nimbra", true, std::nullopt);
  if (!open) return std::move(open).take_error();
  auto quit = zorvane::create_menu_item(app, "quit", "Quit", true, std::nullopt);
  if (!quit) return std::move(quit).take_error();
  auto menu = zorvane::create_menu(app, {std::move(*open), std::move(*quit)});
  if (!menu) return std::move(menu).take_error();

  zorvane::StatusIconOptions options;
  options.png = std::string(png);
  options.tooltip = "Nimbra";
  options.menu = std::move(*menu);
  // The menu does not open on a left click, which on_icon_event keeps for showing the window.
  options.menu_on_left_click = false;
  options.menu_handler = on_menu_click;
  options.icon_handler = on_icon_event;
  return zorvane::create_status_icon(app, std::move(options));
}

Result<void> init_tray(const zorvane::AppHandle& app) {
  return init_tray(app, config::status_icon_png());
}

void on_menu_click(const zorvane::AppHandle& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    zorvane::exit_app(app, 0);
  }
}

void on_icon_event(const zorvane::AppHandle& app, const zorvane::IconEvent& event) {
  // Only the release of a left click counts, so one click shows the window once.
  if (event.kind == zorvane::IconEvent::Kind::Click && event.button == zorvane::MouseButton::Left &&
      event.state == zorvane::ButtonState::Up) {
    show_main_window(app);
  }
}

void show_main_window(const zorvane::AppHandle& app) {
  auto main = zorvane::find_window(app, kMainLabel);
  // Nothing happens if the main window does not exist.
  if (!main) return;
  // Unminimised too: a click on the icon is how a minimised window is asked back as well.
  (void)zorvane::bring_window_forward(main);
}

}  // namespace nimbra::tray
