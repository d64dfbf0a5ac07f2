#pragma once
// Links the system opens with the application: `mailto:` links wait in the inbox until the
// main page has finished loading; `nimbra:` sign-in completions bring the main window forward.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/zorvane.h"

namespace nimbra {

struct InboxState {
  std::vector<std::string> pending;  // link texts in arrival order, duplicates kept
  bool ready = false;                // the current main page has finished loading
};

// Shared state registered once at setup. Invariant: ready implies pending is empty.
class MailtoInbox {
 public:
  // The main page finished loading: the hand-over script for every waiting link, or nothing.
  std::optional<std::string> page_finished();
  // A main page started loading: links wait again.
  void page_started();
  // One opened link: its hand-over script when the page is ready, else queued (nothing).
  std::optional<std::string> offer(std::string url_text);

  InboxState snapshot() const;

 private:
  mutable std::mutex mutex_;
  InboxState state_;
};

namespace deeplink {

inline constexpr std::string_view kOauthCompleteScript =
    "window.dispatchEvent(new Event('nimbra:oauth-complete'));";

// Appends `urls` to window.__nimbraMailtoQueue and dispatches one "nimbra:mailto-queued".
std::string mailto_script(const std::vector<std::string>& urls);

// A `nimbra:` link whose host, or first path segment, is exactly "oauth-complete".
bool completes_sign_in(const zorvane::Url& url);

void handle_deep_link(const zorvane::AppHandle& app, const zorvane::Url& url);

// Listener of "deep-link://new-url": a JSON array of link texts, handled whole or not at all.
void on_deep_link_urls(const zorvane::AppHandle& app, std::string_view payload);

}  // namespace deeplink
}  // namespace nimbra
