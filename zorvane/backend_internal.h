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

// The [main] rule (threads.h) is checked at the entry of each public [main] function in
// builds without NDEBUG, or with ZORVANE_CHECK_THREADS defined.
#if !defined(ZORVANE_CHECK_THREADS) && !defined(NDEBUG)
#define ZORVANE_CHECK_THREADS
#endif
#ifdef ZORVANE_CHECK_THREADS
// ZORVANE_MAIN_ONLY(app), ZORVANE_MAIN_ONLY(window), or ZORVANE_MAIN_ONLY() without either.
#define ZORVANE_MAIN_ONLY(...) \
  ::zorvane::detail::require_main_thread(__VA_ARGS__ __VA_OPT__(, ) __func__)
#else
#define ZORVANE_MAIN_ONLY(...) static_cast<void>(0)
#endif

namespace zorvane {

namespace detail {
// Whether this build checks the [main] rule.
bool main_thread_checked();
// Writes "zorvane: {function} called off the main thread" to standard error and aborts when
// the loop of the app (of the window's app) runs, on another thread. Nothing without an app.
void require_main_thread(const AppHandle& app, const char* function);
void require_main_thread(const WindowRef& window, const char* function);
// The same for a [main] function without an app at hand: the calling thread must be running
// an app's loop.
void require_main_thread(const char* function);
}  // namespace detail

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
