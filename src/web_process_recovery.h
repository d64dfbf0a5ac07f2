#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "zorvane/zorvane.h"

namespace nimbra {

// `text` safe to stand in a page of the program's own, as text or as an attribute value.
std::string html_escaped(std::string_view text);
// A page of the program's own (the crash page, the offline page): `body_html` in the
// program's look.
std::string program_page(std::string_view body_html);

// What a window does when the process behind its page ends. The main window loads again the
// address it was showing (so that the site can restore what the user was writing there), as a
// new document (its scripts, title bar and inbox as on any load; waiting mailto links stay
// queued); when that process has ended kRestartLimit times within kRestartPeriod, it shows a
// short page that says so, with a link that loads the address again, so that a page that
// kills its process is not reloaded in a loop. Every other window (the sign-in pop-up)
// closes. Main thread only.
class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kRestartLimit = 3;
  static constexpr std::chrono::seconds kRestartPeriod{60};

  explicit WebProcessRecovery(zorvane::Url app_address);

  // Says on standard error, in one line, why the process ended and what follows; then acts.
  void on_ended(const zorvane::AppHandle& app, const zorvane::WindowRef& window,
                zorvane::WebProcessEnd reason, Clock::time_point now = Clock::now());
  // True when a load of the main window is the crash page's: it is not the application's, so
  // it must neither mark the inbox ready nor receive the waiting links.
  bool is_crash_page_load(const zorvane::Url& url, zorvane::PageLoadStage stage);
  // The crash page: plain text and one link to `address`.
  static std::string crash_page(const zorvane::Url& address);

 private:
  // The address the window was showing: what the engine says it shows now, unless that is a
  // page of the program's own; then the last page of the site that started.
  zorvane::Url showing(const zorvane::WindowRef& window) const;

  zorvane::Url address_;  // the last page of the site that started (at first the application's)
  std::deque<Clock::time_point> ends_;  // of the main window's process, within the period
  bool crash_page_asked_ = false;       // shown with load_window_html, not committed yet
  bool crash_page_shown_ = false;       // the main window's current document
};

}  // namespace nimbra
