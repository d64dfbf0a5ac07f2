#pragma once
// The application menu bar: seven submenus of standard items and the program's own items,
// and what a click on one of the program's items does.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra::menu {

enum class MenuAction { Page, Selector, PasteMatchStyle, Zoom, HideWindow };
enum class ZoomStep { In, Out, Reset };

struct MenuItemSpec {
  MenuAction action;
  ZoomStep zoom_step;  // read by Zoom rows only
  std::optional<std::string_view> selector;
  std::string_view id;
  std::string_view label;
  std::optional<std::string_view> accelerator;
};

extern const std::array<MenuItemSpec, 22> MENU_ITEMS;

// The zoom of the main window's web view as the menu last set it.
struct ZoomFactor {
  std::mutex mutex;
  double value = 1.0;
};

// The zoom rule: one step of 0.1 on a grid of tenths, kept within [0.5, 2.0]; Reset is 1.0.
double next_zoom(double current, ZoomStep step);

// Builds the bar, then registers the click handler with a fresh zoom factor of 1.0.
Result<void> init(const zorvane::AppHandle& app);
Result<void> install(const zorvane::AppHandle& app);
void on_click(const zorvane::AppHandle& app, std::string_view id,
              const std::shared_ptr<ZoomFactor>& zoom);
void handle(const zorvane::AppHandle& app, std::string_view id, ZoomFactor& zoom);

// Sends the action along the focused widget chain; `done` learns whether something performed
// it, now or later.
void send_to_responder_chain(const zorvane::AppHandle& app, std::string_view selector,
                             std::function<void(bool performed)> done);
// The clipboard's plain text up to its first NUL, invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> pasteboard_string(const zorvane::AppHandle& app);

}  // namespace nimbra::menu
