/*
 * Restarts or replaces the main window's page after its process ends, closes any other window, and
 * builds the program's own HTML pages. on_ended records each end in ends_ and reloads the address
 * from showing(). At kRestartLimit ends it loads crash_page instead and sets crash_page_asked_.
 * is_crash_page_load, called for each page load, turns that flag into crash_page_shown_ when the
 * about:blank load starts. For any other page it keeps the address in address_ for showing() to
 * fall back to.
 */
#include "src/web_process_recovery.h"

#include <cstdio>

#include "src/deeplink.h"
#include "src/labels.h"

namespace nimbra {

namespace {

// Any value other than the three named reasons falls through to the plain "ended".
std::string_view end_text(zorvane::WebProcessEnd reason) {
  switch (reason) {
    case zorvane::WebProcessEnd::Crashed:
      return "crashed";
    case zorvane::WebProcessEnd::ExceededMemoryLimit:
      return "exceeded its memory limit";
    case zorvane::WebProcessEnd::TerminatedByApi:
      return "was ended by the program";
  }
  return "ended";
}

// Flushed at once so the line is written before the window is closed or reloaded.
void say(const std::string& line) {
  std::fprintf(stderr, "setup: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

// Replaces each of the five characters with meaning in HTML text or a quoted attribute and copies
// every other byte, multibyte UTF-8 included, unchanged; for example a"b<c becomes a&quot;b&lt;c.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// body_html is inserted without escaping, so callers escape anything that came from outside.
std::string program_page(std::string_view body_html) {
  return R"html(<!doctype html><html><head><meta charset="utf-8"><title>Nimbra</title><style>
body { margin: 0; padding: 0 48px; background: #141619; color: #a8a5a0;
       font: 15px/1.5 system-ui, sans-serif; }
main { max-width: 640px; padding: 72px 0 48px; }
h1 { font-size: 20px; font-weight: 600; color: #e6e3de; margin: 0 0 12px; }
a { display: inline-block; margin-top: 20px; padding: 8px 18px; border-radius: 4px;
    background: #b87a45; color: #fff; text-decoration: none; }
.detail { margin-top: 28px; font-size: 12px; color: #6f6c68; }
</style></head><body>)html" +
         std::string(body_html) + "</body></html>";
}

WebProcessRecovery::WebProcessRecovery(zorvane::Url app_address)
    : address_(std::move(app_address)) {}

void WebProcessRecovery::on_ended(const zorvane::AppHandle& app, const zorvane::WindowRef& window,
                                  zorvane::WebProcessEnd reason, Clock::time_point now) {
  // With no app or window nothing is logged or done.
  if (!app || !window) return;
  const std::string what =
      "the web process of window " + window->label() + " " + std::string(end_text(reason));
  // Ends of other windows are not counted in ends_.
  if (window->label() != kMainLabel) {
    say(what + "; closing the window");
    (void)zorvane::send_window_action(window, zorvane::WindowAction::Close);
    return;
  }
  // The page is gone: a link that arrives now waits for the next page to finish loading.
  if (auto inbox = zorvane::try_get_state<MailtoInbox>(app)) inbox->page_started();
  while (!ends_.empty() && now - ends_.front() >= kRestartPeriod) ends_.pop_front();
  // Older ends were dropped just above, so ends_ holds only this minute's ends. Example: ends at 0
  // s and 30 s, then 70 s: 0 s is dropped, size 2, reload; another at 80 s gives size 3 and the
  // crash page.
  ends_.push_back(now);
  const zorvane::Url address = showing(window);
  if (ends_.size() >= kRestartLimit) {
    say(what + " (" + std::to_string(ends_.size()) +
        " times within a minute); not loading it again until asked");
    crash_page_asked_ = true;
    (void)zorvane::load_window_html(window, crash_page(address));
    return;
  }
  say(what + "; loading it again");
  // A reload withdraws a crash page still waiting to start, so the next about:blank load is not
  // taken for it.
  crash_page_asked_ = false;
  (void)zorvane::load_window_url(window, zorvane::WebUrl{address});
}

zorvane::Url WebProcessRecovery::showing(const zorvane::WindowRef& window) const {
  auto shown = zorvane::window_page_url(window);
  // The program's own pages are shown on about:blank.
  if (!shown || shown->scheme() == "about") return address_;
  return *shown;
}

bool WebProcessRecovery::is_crash_page_load(const zorvane::Url& url, zorvane::PageLoadStage stage) {
  if (stage == zorvane::PageLoadStage::Started) {
    // Only a Started stage changes state; later stages get the answer decided at the start. The
    // flag is cleared once used, so a later about:blank load is not the crash page.
    crash_page_shown_ = crash_page_asked_ && url.href() == "about:blank";
    if (crash_page_shown_) crash_page_asked_ = false;
    if (url.scheme() != "about") address_ = url;
  }
  return crash_page_shown_;
}

// The address is escaped because it sits inside the quoted href attribute.
std::string WebProcessRecovery::crash_page(const zorvane::Url& address) {
  return program_page(
      "<main><h1>Nimbra stopped loading its page</h1>\n<p>The page closed unexpectedly three "
      "times within a minute, so it was not loaded again.</p>\n<a id=\"try-again\" href=\"" +
      html_escaped(address.href()) + "\">Try again</a></main>");
}

}  // namespace nimbra
