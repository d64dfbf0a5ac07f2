#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorvane/zorvane.h"

namespace nimbra {

// What the main window does when its page cannot be reached: a page of the program's own in
// its place (like the crash page, on about:blank, with no command granted to it) that says so
// in plain words, and the address loaded again, as a new document, by itself: at once when
// the desktop's network comes up, else after a wait that grows from kFirstRetry to
// kLongestRetry, and at once on the page's Try again or Control+R. The page's loads are not
// the application's: the inbox stays not ready and its links keep waiting for the real page.
// A certificate or TLS failure is never retried on a timer and never accepted; its page says
// what failed and offers no way past it. Main thread only.
class OfflineRecovery : public std::enable_shared_from_this<OfflineRecovery> {
 public:
  static constexpr std::chrono::milliseconds kFirstRetry{3000};
  static constexpr std::chrono::milliseconds kLongestRetry{60000};
  // The wait before the next try after `failures` failed loads in a row (1 for the first).
  static std::chrono::milliseconds retry_delay(size_t failures);

  // Shows the offline page for the failed load of `url` and plans the next try; false (the
  // engine's own page) when the page could not be shown.
  bool on_load_failed(const zorvane::AppHandle& app, const zorvane::Url& url,
                      const zorvane::LoadFailure& failure);
  void on_network_changed(const zorvane::AppHandle& app, bool available);
  // True for the loads of the offline page. Any other page that starts ends the waiting: it is
  // shown instead (the address came, or the user or the page went elsewhere).
  bool is_offline_page_load(const zorvane::Url& url, zorvane::PageLoadStage stage);
  // The page for a failed load of `url`.
  static std::string offline_page(const zorvane::Url& url, const zorvane::LoadFailure& failure);

 private:
  void plan_retry(const zorvane::AppHandle& app);
  void retry(const zorvane::AppHandle& app);

  std::optional<zorvane::Url> failed_;  // the address the offline page stands for
  size_t failures_ = 0;                 // in a row, since a page last came
  bool network_said_ = false;           // since a page last came
  uint64_t plan_ = 0;                   // a planned try runs only while it is the latest
  bool page_asked_ = false;             // shown with load_window_html, not committed yet
  bool page_shown_ = false;             // the main window's current document
};

}  // namespace nimbra
