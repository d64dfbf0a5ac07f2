#pragma once
// The main window's handlers: navigation stays on the maker's and the sign-in hosts, new
// windows are never opened, finished loads get the title-bar script and the waiting mailto
// links, and a close request hides the window.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "src/build_hosts.h"
#include "zorvane/zorvane.h"

namespace nimbra {

// Matched byte for byte; subdomains do not match.
inline constexpr std::array<std::string_view, 1> EXACT_ALLOWED_HOSTS = {
    build_hosts::kChallengeHost};
// Matched byte for byte, or as a subdomain.
inline constexpr std::array<std::string_view, 2> SUBDOMAIN_ALLOWED_HOSTS = {
    build_hosts::kGoogleSigninHost, build_hosts::kMicrosoftSigninHost};

enum class MainNavigation { Allow, Refuse, HandToOpener, Download, LoadOverHttps };
// What a navigation request of the main window comes to. The allowed hosts load over https
// only, or also over http when `plain_http` (the application address is http itself); a
// plain-http address of theirs (on the default port) is loaded as its https form instead,
// never over http. Only web, mail and phone addresses go to the opener (within the window's
// opening budget); a blob or data address of the page's is saved like a download, never
// opened.
MainNavigation decide_main_navigation(const zorvane::Url& url, bool plain_http);

// The https form of a plain-http address loads in the main window, whichever frame asked
// (the engine does not say): at most once in kRepeatWithin for the same address, so that a
// server that sends its https address back to http does not start a loop. Main thread only.
class HttpsUpgrades {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRepeatWithin{5};
  // Whether `https` may be loaded now.
  bool take(const zorvane::Url& https, Clock::time_point now = Clock::now());

 private:
  std::string last_;
  Clock::time_point at_{};
};

// An address handed to the opener is refused here. The shell's own load is handed over
// unasked; any other request only within the window's opening budget.
zorvane::NavigationDecision on_main_navigation(const zorvane::AppHandle& app,
                                               const zorvane::Url& url,
                                               const zorvane::NavigationInfo& info, bool plain_http,
                                               HttpsUpgrades& upgrades);
// A mailto: target becomes "nimbra:mailto", an http or https one goes to the opener, each
// within the window's opening budget; no window is ever opened.
zorvane::NewWindowDecision on_main_new_window(const zorvane::AppHandle& app,
                                              const zorvane::Url& url,
                                              const zorvane::NewWindowFeatures& features);
void on_main_page_load(std::string_view titlebar_script, zorvane::Window& window,
                       const zorvane::Url& url, zorvane::PageLoadStage stage);
// A page of the program's own in the main window (the offline page): the title bar as after
// any load, but it is not the application's page, so the inbox stays not ready.
void on_own_page_load(std::string_view titlebar_script, zorvane::Window& window,
                      zorvane::PageLoadStage stage);
void hide_on_close(const zorvane::AppHandle& app, const zorvane::WindowEvent& event);

// Dispatches "nimbra:mailto" with `url_text` as its detail (always a string).
std::string mailto_event_script(std::string_view url_text);

}  // namespace nimbra
