/*
 * Opens the sign-in pop-up as a child of the main window and watches its page loads. The target is
 * built from a site-relative path on the application address, or taken as an absolute http/https
 * address. Each pop-up gets its own flag, set once a load lands off the maker's hosts or on one of
 * them over a scheme not trusted. A later load back on a maker host over a trusted scheme moves
 * the main page to that address and closes the pop-up.
 */
#include "src/oauth.h"

#include "base/json.h"
#include "base/url.h"
#include "src/build_hosts.h"
#include "src/hosts.h"
#include "src/labels.h"

namespace nimbra::oauth {

namespace {

Result<std::string> popup_target(const zorvane::Url& base, std::string_view url) {
  if (url.empty()) return err("Invalid OAuth URL");
  // A path such as "/login" keeps the application address's scheme, host and port; an empty host
  // falls back to the primary domain.
  if (url.front() == '/') {
    std::string target(base.scheme());
    target += "://";
    auto host = base.host();
    target += (host && !host->empty()) ? *host : build_hosts::kPrimaryDomain;
    if (auto port = base.port()) {
      target += ':';
      target += std::to_string(*port);
    }
    target += url;
    return target;
  }
  if (url.starts_with("https://") || url.starts_with("http://")) return std::string(url);
  return err("Invalid OAuth URL");
}

}  // namespace

std::string popup_error_text(const Error& error) {
  return error.message;
}

zorvane::NavigationDecision on_popup_navigation(const zorvane::Url& /*url*/,
                                                const zorvane::NavigationInfo& /*info*/) {
  return zorvane::NavigationDecision::Allow;
}

Result<void> open_oauth_popup(const zorvane::AppHandle& app, std::string_view url) {
  // At most one pop-up at a time: an existing one is only focused, and the url is ignored.
  if (auto popup = zorvane::find_window(app, kPopupLabel)) {
    (void)zorvane::send_window_action(popup, zorvane::WindowAction::Focus);
    return ok();
  }
  auto base = url::parse(build_hosts::app_address_from_env());
  if (!base) return std::move(base).take_error();
  auto target_text = popup_target(*base, url);
  if (!target_text) return std::move(target_text).take_error();
  auto target = url::parse(*target_text);
  if (!target) return std::move(target).take_error();

  // Starts false, so the pop-up's first page on a maker host does not close it; only a return
  // after leaving does.
  auto left_maker_hosts = std::make_shared<std::atomic<bool>>(false);
  auto main = zorvane::find_window(app, kMainLabel);
  // Checked before any window is requested, because the pop-up is opened as the main window's
  // child.
  if (!main) return err("Main window not found");

  zorvane::WindowOptions options;
  options.label = std::string(kPopupLabel);
  options.url = zorvane::WebUrl{std::move(*target)};
  options.title = "Connect Account";
  options.inner_size = zorvane::Size{520, 680};
  options.navigation_handler = on_popup_navigation;
  options.page_load_handler =
      [left_maker_hosts, plain_http = hosts::plain_http_allowed(base->scheme())](
          zorvane::Window& popup, const zorvane::Url& page, zorvane::PageLoadStage stage) {
        on_popup_page_load(left_maker_hosts, plain_http, popup, page, stage);
      };
  options.parent = std::move(main);
  auto opened = zorvane::open_window(app, std::move(options));
  if (!opened) return Error{popup_error_text(std::move(opened).take_error())};
  return ok();
}

void on_popup_page_load(const std::shared_ptr<std::atomic<bool>>& left_maker_hosts, bool plain_http,
                        zorvane::Window& popup, const zorvane::Url& url,
                        zorvane::PageLoadStage /*stage*/) {
  // Called for every load stage alike; an address that does not parse is ignored.
  auto page = url::parse(url.href());
  if (!page) return;
  // A maker page over plain http is anyone's on the network: not the maker's site.
  if (!hosts::is_nimbra_host(page->host().value_or("")) ||
      !hosts::is_trusted_scheme(page->scheme(), plain_http)) {
    left_maker_hosts->store(true, std::memory_order_relaxed);
    return;
  }
  // A maker page seen before the pop-up ever left counts for nothing.
  if (!left_maker_hosts->load(std::memory_order_relaxed)) return;

  auto app = popup.app();
  if (!app) return;
  if (auto main = zorvane::find_window(app, kMainLabel)) {
    // The address is the parser's ASCII serialisation, so the literal always exists.
    if (auto literal = json_string_literal(page->href())) {
      (void)zorvane::run_page_script(main, "window.location.href = " + *literal + ";");
    }
  }
  // Looked up again by label; nothing is done if the window is already gone.
  if (auto self = zorvane::find_window(app, popup.label())) {
    (void)zorvane::send_window_action(self, zorvane::WindowAction::Close);
  }
}

}  // namespace nimbra::oauth
