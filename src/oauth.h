#pragma once
// The sign-in pop-up: a child window of the main window that may go anywhere; once it has
// left the maker's hosts and comes back to one, the main page follows it there and the
// pop-up closes.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra::oauth {

// Opens the pop-up on `url` (site-relative, or an absolute http/https address), or only
// focuses it when one is open. Safe on a worker thread; the window itself is created later
// on the main thread.
Result<void> open_oauth_popup(const zorvane::AppHandle& app, std::string_view url);

// The shell's display text of a failed creation request.
std::string popup_error_text(const Error& error);

// The pop-up may navigate anywhere.
zorvane::NavigationDecision on_popup_navigation(const zorvane::Url& url,
                                                const zorvane::NavigationInfo& info);

// Page-load rule of one pop-up; `left_maker_hosts` is that pop-up's own flag. A maker page
// counts only over https, or also over http when `plain_http` (the application address was
// http when the pop-up opened); over plain http otherwise it is off the maker's hosts.
void on_popup_page_load(const std::shared_ptr<std::atomic<bool>>& left_maker_hosts, bool plain_http,
                        zorvane::Window& popup, const zorvane::Url& url,
                        zorvane::PageLoadStage stage);

}  // namespace nimbra::oauth
