#pragma once
// The shell's five components, registered by the program with AppBuilder::register_component.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane/component.h"
#include "zorvane/components/window_state/window_state.h"

namespace zorvane {

struct WindowStateSettings {
  uint32_t flags = kStateAll;                   // which kinds of state are kept
  std::vector<std::string> denylist;            // windows never saved nor restored
  std::vector<std::string> skip_initial_state;  // windows not restored when they open
  // Maps a window's label to the key it is stored under; empty: the label itself.
  std::function<std::string(const std::string& label)> map_label;
  // The state file's name in the configuration folder; nullopt: ".window-state.json".
  std::optional<std::string> filename;
};

// Component "window-state": saves every window's state when it changes and at exit, restores it
// when the window opens. Commands: filename, restore_state, save_window_state.
std::shared_ptr<Component> window_state_component(WindowStateSettings settings = {});
// Component "notification": system notifications. Commands: notify, request_permission,
// is_permission_granted, permission_state.
std::shared_ptr<Component> notification_component();
// Component "shell": opens http(s), mailto and tel addresses with the system's opener. Command:
// open.
std::shared_ptr<Component> opener_component();
// Component "dialog": the native file dialogs (pick_folder_dialog, save_file_dialog). Commands:
// open (folders), save.
std::shared_ptr<Component> dialog_component();
// Component "deep-link": delivers links a second instance hands over as "deep-link://new-url".
// Command: get_current.
std::shared_ptr<Component> deep_link_component();

}  // namespace zorvane
