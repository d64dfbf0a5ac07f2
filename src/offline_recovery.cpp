/*
 * Replaces a failed main-window load with the program's own explanation page and loads the failed
 * address again later. `on_load_failed` shows the page and plans a timed try whose wait grows with
 * the failures in a row; `on_network_changed` and the timer both go through `retry`.
 * `is_offline_page_load` is told of each load start: a start of the requested about:blank page
 * keeps the waiting, and any other start ends it. The counter `plan_` is bumped whenever a planned
 * try should no longer run, and a timed try runs only if the counter still matches.
 */
#include "src/offline_recovery.h"

#include <algorithm>
#include <cstdio>

#include "src/labels.h"
#include "src/web_process_recovery.h"

namespace nimbra {

namespace {

using zorvane::CertificateProblem;
using zorvane::LoadFailureKind;

// These two kinds are never retried by the timer and get a page with no Try again link.
bool is_security_failure(LoadFailureKind kind) {
  return kind == LoadFailureKind::Certificate || kind == LoadFailureKind::SecureConnection;
}

std::string_view certificate_problem_text(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::UnknownAuthority:
      return "it is not signed by an authority this computer trusts";
    case CertificateProblem::OtherSite:
      return "it was made out for another site";
    case CertificateProblem::NotYetValid:
      return "it is not valid yet (is this computer's clock right?)";
    case CertificateProblem::Expired:
      return "it has expired (is this computer's clock right?)";
    case CertificateProblem::Revoked:
      return "it has been revoked";
    case CertificateProblem::Insecure:
      return "it uses an algorithm that is no longer safe";
    case CertificateProblem::Unchecked:
      break;
  }
  // Reached for Unchecked and for any value the switch does not list.
  return "it could not be checked";
}

// The engine's reason in plain words, naming the site by its host.
std::string plain_reason(const std::string& host, const zorvane::LoadFailure& failure) {
  switch (failure.kind) {
    case LoadFailureKind::NameNotResolved:
      return "The name " + host +
             " could not be looked up. This computer may have no network, or its name service "
             "is not answering.";
    case LoadFailureKind::Refused:
      return host + " refused the connection. The site may be down or restarting.";
    case LoadFailureKind::Unreachable:
      return "No way to " + host + " was found. This computer may have no network.";
    case LoadFailureKind::TimedOut:
      return host + " did not answer in time.";
    case LoadFailureKind::ConnectionLost:
      return "The connection to " + host + " was lost before the page had come.";
    case LoadFailureKind::SecureConnection:
      return "A secure connection to " + host + " could not be set up.";
    case LoadFailureKind::Certificate: {
      // Every problem reported is listed, joined by "; ": Expired then OtherSite gives "...not
      // accepted: it has expired (is this computer's clock right?); it was made out for another
      // site."
      std::string text = "The certificate " + host + " showed was not accepted: ";
      for (size_t i = 0; i < failure.certificate.size(); ++i)
        text += std::string(i ? "; " : "") +
                std::string(certificate_problem_text(failure.certificate[i]));
      return text + ".";
    }
  }
  return "The page could not be loaded.";
}

void say(const std::string& line) {
  std::fprintf(stderr, "setup: %s\n", line.c_str());
  // Flushed so each line shows at once.
  std::fflush(stderr);
}

}  // namespace

std::chrono::milliseconds OfflineRecovery::retry_delay(size_t failures) {
  // Half as long again each time: a site back within seconds is found within seconds, one
  // away for long is asked once a minute.
  double ms = static_cast<double>(kFirstRetry.count());
  // Starting at 3000 ms: 2 failures wait 4500, 3 wait 6750, 8 wait about 51257, and 9 or more are
  // capped at 60000. The loop stops multiplying once the cap is reached.
  for (size_t i = 1; i < failures && ms < static_cast<double>(kLongestRetry.count()); ++i)
    ms *= 1.5;
  return std::min(std::chrono::milliseconds(static_cast<int64_t>(ms)), kLongestRetry);
}

bool OfflineRecovery::on_load_failed(const zorvane::AppHandle& app, const zorvane::Url& url,
                                     const zorvane::LoadFailure& failure) {
  auto main = zorvane::find_window(app, kMainLabel);
  if (!main) return false;
  // Set before the page is requested so the start of its about:blank load is recognised as this
  // page; cleared again if the request fails.
  page_asked_ = true;
  if (!zorvane::load_window_html(main, offline_page(url, failure))) {
    page_asked_ = false;
    return false;
  }
  // Logged only for the first failure in a row.
  if (failures_ == 0)
    say("the main page could not be loaded (" + failure.engine_text + "); showing why instead");
  failed_ = url;
  ++failures_;
  ++plan_;  // the try planned for an earlier failure is not made
  if (!is_security_failure(failure.kind)) plan_retry(app);
  return true;
}

void OfflineRecovery::on_network_changed(const zorvane::AppHandle& app, bool available) {
  // Ignored while no failed address is waiting, or when the network went down.
  if (!available || !failed_) return;
  if (!network_said_) say("the network came up; loading the main page again");
  network_said_ = true;
  retry(app);
}

bool OfflineRecovery::is_offline_page_load(const zorvane::Url& url, zorvane::PageLoadStage stage) {
  if (stage == zorvane::PageLoadStage::Started) {
    // Only a start on about:blank right after a request counts as the offline page; the request
    // flag is spent either way.
    page_shown_ = page_asked_ && url.href() == "about:blank";
    page_asked_ = false;
    if (!page_shown_) {
      failed_.reset();
      failures_ = 0;
      network_said_ = false;
      // Cancels any timed try still planned for the address that has now been replaced.
      ++plan_;
    }
  }
  return page_shown_;
}

void OfflineRecovery::plan_retry(const zorvane::AppHandle& app) {
  // Weak references so the planned try keeps neither this object nor the application alive; this
  // object must be owned by a shared_ptr, or the lock fails and the try never runs.
  std::weak_ptr<OfflineRecovery> weak_self = weak_from_this();
  std::weak_ptr<zorvane::App> weak_app = app;
  (void)zorvane::post_to_main(app, retry_delay(failures_), [weak_self, weak_app, plan = plan_] {
    auto self = weak_self.lock();
    auto app = weak_app.lock();
    if (self && app && self->plan_ == plan) self->retry(app);
  });
}

void OfflineRecovery::retry(const zorvane::AppHandle& app) {
  // Bumped first so a timed try still pending becomes void, whether this call came from the
  // network, the timer or elsewhere.
  ++plan_;
  auto main = zorvane::find_window(app, kMainLabel);
  if (!main || !failed_) return;
  // Through the navigation policy, as the first load was. A failure comes back here.
  (void)zorvane::load_window_url(main, zorvane::WebUrl{*failed_});
}

std::string OfflineRecovery::offline_page(const zorvane::Url& url,
                                          const zorvane::LoadFailure& failure) {
  // An address with no host is named by its whole text.
  const std::string host(url.host().value_or(url.href()));
  // Escaped once and used both as the data-address the key script reads and as the Try again link
  // target.
  const std::string address = html_escaped(url.href());
  const bool security = is_security_failure(failure.kind);
  std::string body = "<main data-address=\"" + address + "\"><h1>Nimbra cannot reach " +
                     html_escaped(host) + (security ? " safely" : "") + "</h1><p>" +
                     html_escaped(plain_reason(host, failure)) + "</p>";
  if (security) {
    body +=
        "<p>Someone on the network may be trying to read or change what is sent, so the page "
        "was not loaded. Nimbra does not load it over a connection it cannot trust.</p>";
  } else {
    body +=
        "<p>Nimbra tries again by itself as soon as the network comes back, and every little "
        "while until then.</p><a id=\"try-again\" href=\"" +
        address + "\">Try again</a>";
  }
  // The engine's own text is added only when it has any.
  if (!failure.engine_text.empty())
    body += "<p class=\"detail\">" + html_escaped(failure.engine_text) + "</p>";
  // Control+R loads the address again, under the same checks (not this page again).
  body +=
      "</main><script>addEventListener('keydown', function (e) {"
      "if (!(e.ctrlKey || e.metaKey) || (e.key !== 'r' && e.key !== 'R')) return;"
      "e.preventDefault(); e.stopImmediatePropagation();"
      "location.href = document.querySelector('main').dataset.address; }, true);</script>";
  return program_page(body);
}

}  // namespace nimbra
