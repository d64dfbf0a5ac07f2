#pragma once
// Core internals for the shell's own files (menu, events, dialogs, components...). Not for
// the app layer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/backend.h"

namespace zorvane {

// [any] The backend the app runs on.
Backend& backend_of(const AppHandle& app);
// [any] The backend's id of a window; nullopt once it is destroyed (or before a creation
// posted from a worker thread has run).
std::optional<WindowId> window_id_of(const WindowRef& window);
// [any] The open windows, in creation order.
std::vector<WindowRef> all_windows(const AppHandle& app);

// Receivers of the application-wide backend events; called on the main thread, in the order
// they were added. Empty members are skipped.
struct AppEventSink {
  std::function<void(const AppHandle& app, std::string_view id)> menu_item;
  std::function<void(const AppHandle& app, StatusIconId icon, const IconEvent& event)> icon;
  std::function<void(const AppHandle& app, const std::vector<std::string>& links)> links;
  std::function<void(const AppHandle& app, NotificationId id, NotificationEvent event)>
      notification;
};
// [any]
void add_app_event_sink(const AppHandle& app, AppEventSink sink);

// [any] Room for `size` bytes in `text`, its pages made resident at once: a large buffer
// filled page by page pays one page fault per page, which costs more than the copy into it
// (several times more in a virtual machine).
void reserve_resident(std::string& text, size_t size);

// The script that delivers an event to a page's listeners (window.__ZORVANE__.event); give
// it to run_page_script.
std::string page_event_script(std::string_view event, const Json& payload);

}  // namespace zorvane
