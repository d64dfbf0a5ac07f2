#pragma once
// One window's budget for what leaves its page: an address handed to the system opener, a
// page event made from a new-window request, a save panel of an engine download. The engine
// does not say which frame asks, so the budget is the window's, whoever in it asks.
//
// - A request the engine marks as the user's gesture, within one second of a key or button
//   the user pressed in the window, is that input's one opening; the rest of that burst is
//   refused.
// - Any other request takes from three openings a minute.
// - A refusal prints one line on standard error per burst (refusals less than a second
//   apart) and does nothing else.
//
// Main thread only.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

class OpeningBudget {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Line = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds kGestureReach{1000};
  static constexpr std::chrono::seconds kUnaskedPeriod{60};
  static constexpr size_t kUnaskedOpenings = 3;
  static constexpr std::chrono::milliseconds kBurstGap{1000};

  // `window` names the window in the refusal line; `line` receives it (standard error when
  // empty).
  explicit OpeningBudget(std::string window, Now now = Clock::now, Line line = {});

  // The user pressed a key or a button in the window.
  void user_input();
  // One opening of `what` (an address, for the refusal line) now: true when it may happen.
  bool take(bool user_gesture, std::string_view what);
  // A refusal for a reason of the caller's (a save panel already open): reported like the
  // budget's own.
  void refuse(std::string_view what, std::string_view why);

 private:
  std::string window_;
  Now now_;
  Line line_;
  std::optional<Clock::time_point> input_;  // the last input, until its opening
  std::optional<Clock::time_point> spent_;  // the last input whose opening was taken
  std::deque<Clock::time_point> unasked_;   // openings without the user, last period
  std::optional<Clock::time_point> last_refusal_;
};

}  // namespace zorvane
