#include "src/policies.h"

#include <algorithm>

#include "base/json.h"
#include "base/url.h"
#include "src/deeplink.h"
#include "src/hosts.h"
#include "src/labels.h"

namespace nimbra {

namespace {

bool is_allowed_host(std::string_view host) {
  if (std::ranges::find(EXACT_ALLOWED_HOSTS, host) != EXACT_ALLOWED_HOSTS.end()) return true;
  if (hosts::is_nimbra_host(host)) return true;
  return std::ranges::any_of(SUBDOMAIN_ALLOWED_HOSTS, [host](std::string_view entry) {
    return hosts::is_host_or_subdomain(host, entry);
  });
}

// A blob address carries the origin of the document that made it; only one the window
// could have shown is the page's own.
bool is_allowed_blob(const zorvane::Url& url, bool plain_http) {
  auto inner = url::parse(url.path());
  if (!inner || !hosts::is_trusted_scheme(inner->scheme(), plain_http)) return false;
  auto host = inner->host();
  return host && is_allowed_host(*host);
}

bool may_open(const zorvane::TakeOpening& take, const zorvane::Url& url) {
  return take && take(url.href());
}

}  // namespace

MainNavigation decide_main_navigation(const zorvane::Url& url, bool plain_http) {
  const std::string_view scheme = url.scheme();
  if (scheme == "file") return MainNavigation::Refuse;
  if (scheme == "about" && (url.path() == "blank" || url.path() == "srcdoc")) {
    return MainNavigation::Allow;
  }
  if (auto host = url.host(); host && is_allowed_host(*host)) {
    if (hosts::is_trusted_scheme(scheme, plain_http)) return MainNavigation::Allow;
    // Over plain http anyone on the network writes the page: never loaded, nor handed to the
    // browser. These hosts serve the same address over https, as browsers assume too.
    return scheme == "http" && !url.port() ? MainNavigation::LoadOverHttps : MainNavigation::Refuse;
  }
  // The opener would hand anything else (a file share, a terminal, the program's own links)
  // to whatever the desktop has for it.
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    return MainNavigation::HandToOpener;
  }
  // The browser could never read the page's blob or data address: it is the page's export.
  if (scheme == "data" || (scheme == "blob" && is_allowed_blob(url, plain_http))) {
    return MainNavigation::Download;
  }
  return MainNavigation::Refuse;
}

bool HttpsUpgrades::take(const zorvane::Url& https, Clock::time_point now) {
  if (https.href() == last_ && now - at_ < kRepeatWithin) return false;
  last_ = https.href();
  at_ = now;
  return true;
}

zorvane::NavigationDecision on_main_navigation(const zorvane::AppHandle& app,
                                               const zorvane::Url& url,
                                               const zorvane::NavigationInfo& info, bool plain_http,
                                               HttpsUpgrades& upgrades) {
  switch (decide_main_navigation(url, plain_http)) {
    case MainNavigation::Allow:
      return zorvane::NavigationDecision::Allow;
    case MainNavigation::Download:
      // The save panel it opens is the backend's to allow.
      return zorvane::NavigationDecision::Download;
    case MainNavigation::Refuse:
      return zorvane::NavigationDecision::Deny;
    case MainNavigation::LoadOverHttps: {
      auto https = url::parse("https" + url.href().substr(std::string_view("http").size()));
      if (!https || !upgrades.take(*https)) return zorvane::NavigationDecision::Deny;
      // After this request is answered: the new load is a navigation request of its own.
      std::weak_ptr<zorvane::App> weak = app;
      (void)zorvane::post_to_main(app, [weak, https = *https] {
        auto app = weak.lock();
        auto main = app ? zorvane::find_window(app, kMainLabel) : nullptr;
        if (main) (void)zorvane::load_window_url(main, zorvane::WebUrl{https});
      });
      return zorvane::NavigationDecision::Deny;
    }
    case MainNavigation::HandToOpener:
      if (info.main_frame || may_open(info.take_opening, url)) {
        (void)zorvane::open_with_system(app, url.href());
      }
      return zorvane::NavigationDecision::Deny;
  }
  return zorvane::NavigationDecision::Deny;
}

std::string mailto_event_script(std::string_view url_text) {
  return "window.dispatchEvent(new CustomEvent('nimbra:mailto', { detail: " +
         json_string_literal(url_text).value_or("\"\"") + " }));";
}

zorvane::NewWindowDecision on_main_new_window(const zorvane::AppHandle& app,
                                              const zorvane::Url& url,
                                              const zorvane::NewWindowFeatures& features) {
  if (url.scheme() == "mailto") {
    auto main = zorvane::find_window(app, kMainLabel);
    if (main && may_open(features.take_opening, url)) {
      (void)zorvane::run_page_script(main, mailto_event_script(url.href()));
    }
  } else if ((url.scheme() == "http" || url.scheme() == "https") &&
             may_open(features.take_opening, url)) {
    (void)zorvane::open_with_system(app, url.href());
  }
  return zorvane::NewWindowDecision::Deny;
}

void on_main_page_load(std::string_view titlebar_script, zorvane::Window& window,
                       const zorvane::Url& /*url*/, zorvane::PageLoadStage stage) {
  auto app = window.app();
  if (!app) return;
  auto inbox = zorvane::try_get_state<MailtoInbox>(app);
  if (stage == zorvane::PageLoadStage::Started) {
    if (inbox) inbox->page_started();
    return;
  }
  auto self = zorvane::find_window(app, window.label());
  if (self) (void)zorvane::run_page_script(self, std::string(titlebar_script));
  if (!inbox) return;
  // The inbox empties even without a page to run the script in: the links are handed over
  // at most once.
  if (auto script = inbox->page_finished(); script && self) {
    (void)zorvane::run_page_script(self, std::move(*script));
  }
}

void on_own_page_load(std::string_view titlebar_script, zorvane::Window& window,
                      zorvane::PageLoadStage stage) {
  auto app = window.app();
  if (!app) return;
  if (stage == zorvane::PageLoadStage::Started) {
    if (auto inbox = zorvane::try_get_state<MailtoInbox>(app)) inbox->page_started();
    return;
  }
  if (auto self = zorvane::find_window(app, window.label()))
    (void)zorvane::run_page_script(self, std::string(titlebar_script));
}

void hide_on_close(const zorvane::AppHandle& app, const zorvane::WindowEvent& event) {
  if (event.kind() != zorvane::WindowEventKind::CloseRequested) return;
  zorvane::veto_close(event);
  if (auto main = zorvane::find_window(app, kMainLabel)) {
    (void)zorvane::send_window_action(main, zorvane::WindowAction::Hide);
  }
}

}  // namespace nimbra
