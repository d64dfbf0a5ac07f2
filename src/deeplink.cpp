/*
 * Queues mailto links under a mutex until the main page finishes loading, then hands them over as
 * one script that fills a page queue and fires one event; sign-in completion links bring the main
 * window forward and run the completion script.
 */
#include "src/deeplink.h"

#include "base/json.h"
#include "base/url.h"
#include "src/labels.h"

namespace nimbra {

// The ready flag and the swap share one lock with offer, so each link goes out exactly once,
// batched here or sent by offer.
std::optional<std::string> MailtoInbox::page_finished() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    state_.ready = true;
    if (state_.pending.empty()) return std::nullopt;
    taken.swap(state_.pending);
  }
  return deeplink::mailto_script(taken);
}

void MailtoInbox::page_started() {
  std::lock_guard lock(mutex_);
  state_.ready = false;
}

std::optional<std::string> MailtoInbox::offer(std::string url_text) {
  {
    std::lock_guard lock(mutex_);
    if (!state_.ready) {
      state_.pending.push_back(std::move(url_text));
      return std::nullopt;
    }
  }
  return deeplink::mailto_script({std::move(url_text)});
}

InboxState MailtoInbox::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

namespace deeplink {

// Should the array encoding fail, an empty array is passed and the page still gets the event.
std::string mailto_script(const std::vector<std::string>& urls) {
  std::string script =
      "(function(us){var q=window.__nimbraMailtoQueue=window.__nimbraMailtoQueue||[];"
      "for(var i=0;i<us.length;i++){q.push(us[i]);}"
      "window.dispatchEvent(new Event('nimbra:mailto-queued'));})(";
  script += json_string_array(urls).value_or("[]");
  script += ");";
  return script;
}

// For a path "//oauth-complete/done" the leading slashes are stripped and the first segment
// matches.
bool completes_sign_in(const zorvane::Url& url) {
  if (url.host() == std::optional<std::string_view>("oauth-complete")) return true;
  std::string_view path = url.path();
  while (path.starts_with('/')) path.remove_prefix(1);
  return path.substr(0, path.find('/')) == "oauth-complete";
}

// A mailto link is queued even when no main window exists; a script for a ready page is then
// dropped.
void handle_deep_link(const zorvane::AppHandle& app, const zorvane::Url& url) {
  if (url.scheme() == "nimbra") {
    if (!completes_sign_in(url)) return;
    auto main = zorvane::find_window(app, kMainLabel);
    if (!main) return;
    (void)zorvane::bring_window_forward(main);
    (void)zorvane::run_page_script(main, std::string(kOauthCompleteScript));
    return;
  }
  if (url.scheme() == "mailto") {
    auto inbox = zorvane::try_get_state<MailtoInbox>(app);
    if (!inbox) return;
    auto script = inbox->offer(url.href());
    auto main = zorvane::find_window(app, kMainLabel);
    if (!main) return;
    (void)zorvane::bring_window_forward(main);
    if (script) (void)zorvane::run_page_script(main, std::move(*script));
  }
}

// Links are collected first, so one non-string or unparsable item drops the whole batch.
void on_deep_link_urls(const zorvane::AppHandle& app, std::string_view payload) {
  auto json = parse_json(payload);
  if (!json.is_array()) return;
  std::vector<zorvane::Url> urls;
  for (const auto& item : json) {
    if (!item.is_string()) return;
    auto url = url::parse(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) handle_deep_link(app, url);
}

}  // namespace deeplink
}  // namespace nimbra
