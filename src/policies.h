#pragma once
// The main window's handlers: navigation stays on the maker's and the sign-in hosts, new
// windows are never opened, finished loads get the title-bar script and the waiting mailto
// links, and a close request hides the window.
#include <array>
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

enum class MainNavigation { Allow, Refuse, HandToOpener, Download };
// What a navigation request of the main window comes to. The allowed hosts load over https
// only, or also over http when `plain_http` (the application address is http itself). Only
// web, mail and phone addresses go to the opener (within the window's opening budget); a
// blob or data address of the page's is saved like a download, never opened.
MainNavigation decide_main_navigation(const zorvane::Url& url, bool plain_http);

// An address handed to the opener is refused here. The shell's own load is handed over
// unasked; any other request only within the window's opening budget.
zorvane::NavigationDecision on_main_navigation(const zorvane::AppHandle& app,
                                               const zorvane::Url& url,
                                               const zorvane::NavigationInfo& info,
                                               bool plain_http);
// A mailto: target becomes "nimbra:mailto", an http or https one goes to the opener, each
// within the window's opening budget; no window is ever opened.
zorvane::NewWindowDecision on_main_new_window(const zorvane::AppHandle& app,
                                              const zorvane::Url& url,
                                              const zorvane::NewWindowFeatures& features);
void on_main_page_load(std::string_view titlebar_script, zorvane::Window& window,
                       const zorvane::Url& url, zorvane::PageLoadStage stage);
void hide_on_close(const zorvane::AppHandle& app, const zorvane::WindowEvent& event);

// Dispatches "nimbra:mailto" with `url_text` as its detail (always a string).
std::string mailto_event_script(std::string_view url_text);

}  // namespace nimbra
