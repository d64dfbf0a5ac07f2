#include "zorvane/openings.h"

#include <cstdio>

namespace zorvane {

namespace {

// What the line shows of a page's address: a data address can be megabytes long.
std::string shown(std::string_view what) {
  constexpr size_t kShown = 120;
  std::string text;
  for (char c : what.substr(0, kShown))
    text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  if (what.size() > kShown) text += "...";
  return text;
}

}  // namespace

OpeningBudget::OpeningBudget(std::string window, Now now, Line line)
    : window_(std::move(window)), now_(std::move(now)), line_(std::move(line)) {}

void OpeningBudget::user_input() {
  input_ = now_();
}

bool OpeningBudget::take(bool user_gesture, std::string_view what) {
  const Clock::time_point now = now_();
  if (user_gesture) {
    if (input_ && now - *input_ <= kGestureReach) {
      spent_ = *input_;
      input_.reset();
      return true;
    }
    if (spent_ && now - *spent_ <= kGestureReach) {
      refuse(what, "the user's input has already opened one");
      return false;
    }
  }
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
