/*
 * Decides, for one window, whether its page may open something. Each recent user input grants one
 * opening and one download; any other request draws on a sliding budget of unasked openings.
 * user_input starts an input, input_landed records where it landed, and take or take_download
 * spend it. Refusals go to the line sink, or to stderr when there is none, once per burst.
 */
#include "zorvane/openings.h"

#include <cstdio>
#include <utility>

#include "base/url.h"

namespace zorvane {

namespace {

constexpr const char* kSpent = "the user's input has already opened one";

// What the line shows of an address: its scheme and host, nothing personal (a mail link's
// recipients and text, a path, a query).
std::string shown(std::string_view what) {
  auto url = nimbra::url::parse(what);
  if (!url) return "an address that does not parse";
  std::string text(url->scheme());
  if (auto host = url->host()) return text + "://" + std::string(*host);
  // A host-less address, such as a mail link, shows only its scheme.
  return text + ":";
}

// An origin a document can be told apart by: not an opaque one.
bool is_known(std::string_view origin) {
  return !origin.empty() && origin != "null";
}

}  // namespace

OpeningBudget::OpeningBudget(std::string window, Now now, Line line)
    : window_(std::move(window)), now_(std::move(now)), line_(std::move(line)) {}

void OpeningBudget::user_input() {
  input_ = Input{now_()};
}

void OpeningBudget::input_landed(std::string origin, std::string page_origin) {
  // Only the first landing after an input counts; later ones keep the origins it recorded.
  if (!input_ || input_->landed) return;
  input_->landed = true;
  input_->origin = std::move(origin);
  input_->page_origin = std::move(page_origin);
}

OpeningBudget::Input* OpeningBudget::recent_input(Clock::time_point now) {
  // An input older than kGestureReach no longer counts as the user's.
  return input_ && now - input_->at <= kGestureReach ? &*input_ : nullptr;
}

bool OpeningBudget::take(bool user_gesture, std::string_view what) {
  const Clock::time_point now = now_();
  if (Input* input = user_gesture ? recent_input(now) : nullptr) {
    // exchange returns the previous flag, so the input's first opening passes and any later one is
    // refused.
    if (std::exchange(input->opened, true)) {
      refuse(what, kSpent);
      return false;
    }
    return true;
  }
  return take_unasked(now, what);
}

bool OpeningBudget::take_download(std::string_view asker, bool main_frame, std::string_view what) {
  const Clock::time_point now = now_();
  Input* input = recent_input(now);
  // With no asker, only a main-frame request belongs to the input. Otherwise the asker must be a
  // known origin matching where the input landed or that page's origin.
  const bool its =
      input && (asker.empty() ? main_frame
                              : input->landed && is_known(asker) &&
                                    (asker == input->origin || asker == input->page_origin));
  if (its) {
    if (std::exchange(input->downloaded, true)) {
      refuse(what, kSpent);
      return false;
    }
    return true;
  }
  return take_unasked(now, what);
}

bool OpeningBudget::take_unasked(Clock::time_point now, std::string_view what) {
  while (!unasked_.empty() && now - unasked_.front() >= kUnaskedPeriod) unasked_.pop_front();
  if (unasked_.size() < kUnaskedOpenings) {
    unasked_.push_back(now);
    return true;
  }
  refuse(what, "3 openings a minute without the user's input");
  return false;
}

void OpeningBudget::refuse(std::string_view what, std::string_view why) {
  const Clock::time_point now = now_();
  // Every refusal restarts the gap, so a run of refusals each within kBurstGap of the last writes
  // only its first line.
  const bool new_burst = !last_refusal_ || now - *last_refusal_ > kBurstGap;
  last_refusal_ = now;
  if (!new_burst) return;
  std::string line = "zorvane: window \"" + window_ + "\" refused to open " + shown(what) + " (" +
                     std::string(why) + "); the rest of this burst is refused silently";
  if (line_) {
    line_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace zorvane
