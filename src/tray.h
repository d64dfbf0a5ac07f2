#pragma once
// The status icon: the way back to the hidden main window, and a second way to quit.
#include <string_view>

#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra::tray {

// Creates the icon from `png` with its two-item menu ("Open Nimbra", "Quit").
Result<void> init_tray(const zorvane::AppHandle& app, std::string_view png);
// The same with the program's own icon image.
Result<void> init_tray(const zorvane::AppHandle& app);

void on_menu_click(const zorvane::AppHandle& app, std::string_view id);
void on_icon_event(const zorvane::AppHandle& app, const zorvane::IconEvent& event);
void show_main_window(const zorvane::AppHandle& app);

}  // namespace nimbra::tray
