#pragma once
// One window's budget for what leaves its page: an address handed to the system opener, a
// page event made from a new-window request, a save panel of an engine download. The engine
// does not say which frame asks for an opening, so the budget is the window's, whoever in it
// asks.
//
// - A real press of the user's in the window (a key or a button; not a key's repeat, not a
//   release) gives, within one second of it, one outside opening (a request the engine marks
//   as the user's gesture) and, apart from it, one download; the rest of that burst is
//   refused.
// - A download is the press's only when it comes from the document the press landed in, or
//   from the main page (see take_download).
// - Any other request takes from three openings a minute.
// - A refusal prints one line on standard error per burst (refusals less than a second
//   apart), naming only the scheme and host of what was refused, and does nothing else.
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

  // The user pressed a key or a button in the window: a real press, never a repeat or a
  // release (the backend tells them apart).
  void user_input();
  // Where the last press landed, as the program's own script in that document tells soon
  // after it: the origin of that document and of the main page. Only the first word on a
  // press counts.
  void input_landed(std::string origin, std::string page_origin);
  // One outside opening of `what` (an address) now: true when it may happen.
  bool take(bool user_gesture, std::string_view what);
  // One engine download of `what` now. `asker`: the origin of the document that asked for it
  // (empty when the engine names none); `main_frame`: it is the main frame's response. It is
  // the press's when the asker is the document the press landed in or the main page; with
  // no asker named, only when it is the main frame's.
  bool take_download(std::string_view asker, bool main_frame, std::string_view what);
  // A refusal for a reason of the caller's (a save panel already open): reported like the
  // budget's own.
  void refuse(std::string_view what, std::string_view why);

 private:
  struct Input {
    Clock::time_point at;
    bool opened = false;      // its outside opening was taken
    bool downloaded = false;  // its download was taken
    bool landed = false;      // the origins below are known
    std::string origin, page_origin;
  };
  // The last press, while it may still give something.
  Input* recent_input(Clock::time_point now);
  bool take_unasked(Clock::time_point now, std::string_view what);

  std::string window_;
  Now now_;
  Line line_;
  std::optional<Input> input_;
  std::deque<Clock::time_point> unasked_;  // openings without the user, last period
  std::optional<Clock::time_point> last_refusal_;
};

}  // namespace zorvane
