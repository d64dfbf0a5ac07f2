#include "zorvane/openings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// A budget on a clock of the test's own, with its refusal lines kept.
class OpeningBudgetTest : public ::testing::Test {
 protected:
  void advance(std::chrono::milliseconds by) { now_ += by; }
  // How many of `count` requests, made at once, are allowed.
  int allowed(int count, bool gesture) {
    int yes = 0;
    for (int i = 0; i < count; ++i) yes += budget_.take(gesture, "https://example.com/") ? 1 : 0;
    return yes;
  }

  OpeningBudget::Clock::time_point now_{};
  std::vector<std::string> lines_;
  OpeningBudget budget_{"main", [this] { return now_; },
                        [this](const std::string& line) { lines_.push_back(line); }};
};

TEST_F(OpeningBudgetTest, WithoutTheUserThreeAMinute) {
  EXPECT_EQ(allowed(40, false), 3);
  advance(59s);
  EXPECT_EQ(allowed(1, false), 0);
  advance(1s);  // the first three are a minute old
  EXPECT_EQ(allowed(5, false), 3);
  advance(20s);
  EXPECT_EQ(allowed(1, false), 0);
  // A request the engine marks as a gesture, with no input of the user's, is no gesture.
  EXPECT_EQ(allowed(1, true), 0);
}

TEST_F(OpeningBudgetTest, EachInputOfTheUsersGivesOneOpeningWithinASecond) {
  EXPECT_EQ(allowed(3, false), 3);  // the minute's budget is spent: inputs do not need it
  for (int click = 0; click < 5; ++click) {
    advance(2s);
    budget_.user_input();
    advance(100ms);
    EXPECT_EQ(allowed(40, true), 1) << click;
  }
  // Only a request the engine marks as the user's takes the input's opening.
  budget_.user_input();
  EXPECT_EQ(allowed(1, false), 0);
  EXPECT_EQ(allowed(1, true), 1);
  // Past its reach an input gives nothing.
  budget_.user_input();
  advance(1001ms);
  EXPECT_EQ(allowed(1, true), 0);
}

TEST_F(OpeningBudgetTest, TheRestOfAGesturesBurstIsRefusedThenTheMinutesBudgetApplies) {
  budget_.user_input();
  EXPECT_EQ(allowed(1, true), 1);
  advance(900ms);
  EXPECT_EQ(allowed(5, true), 0);
  // Still marked as the user's a second later (a timer the engine lets carry the gesture):
  // no longer that input's, so from the minute's budget.
  advance(200ms);
  EXPECT_EQ(allowed(5, true), 3);
}

TEST_F(OpeningBudgetTest, APressGivesOneDownloadFromItsOwnDocumentOrTheMainPage) {
  EXPECT_EQ(allowed(3, false), 3);  // the minute's budget is spent: only presses give more
  const std::string page = "https://nimbra.app", frame = "https://frame.example";
  struct Case {
    std::optional<std::string> landed;  // where the press landed; none: no word came
    std::string asker;                  // "": the engine names none
    bool main_frame;
    bool its;
  };
  const Case cases[] = {
      {page, page, false, true},
      {page, "", true, true},  // the main frame's, asker withheld
      {page, frame, false, false},
      {page, frame, true, false},  // a frame that moved the main page
      {page, "", false, false},
      {frame, frame, false, true},
      {frame, page, false, true},
      {frame, "https://other.example", false, false},
      {std::nullopt, page, false, false},
      {std::nullopt, "", true, true},
      {"null", "null", false, false},  // opaque origins tell no document apart
  };
  for (const Case& c : cases) {
    advance(2s);
    budget_.user_input();
    if (c.landed) budget_.input_landed(*c.landed, page);
    advance(100ms);
    const std::string what = c.landed.value_or("-") + " <- " + c.asker;
    EXPECT_EQ(budget_.take_download(c.asker, c.main_frame, "https://x.example/f"), c.its) << what;
    // One download a press; the rest of the burst is refused.
    EXPECT_FALSE(budget_.take_download(c.asker, c.main_frame, "https://x.example/f")) << what;
    // Apart from it, the press's one outside opening.
    EXPECT_EQ(allowed(3, true), 1) << what;
  }
  // Only the first word on a press counts, and past its reach a press gives nothing.
  budget_.user_input();
  budget_.input_landed(frame, page);
  budget_.input_landed("https://other.example", "https://other.example");
  EXPECT_FALSE(budget_.take_download("https://other.example", false, "https://x.example/f"));
  budget_.user_input();
  budget_.input_landed(page, page);
  advance(1001ms);
  EXPECT_FALSE(budget_.take_download(page, true, "https://x.example/f"));
}

TEST_F(OpeningBudgetTest, ARefusalPrintsOneLinePerBurst) {
  EXPECT_EQ(allowed(40, false), 3);
  ASSERT_THAT(lines_, SizeIs(1));
  EXPECT_EQ(lines_[0],
            "zorvane: window \"main\" refused to open https://example.com (3 openings a minute "
            "without the user's input); the rest of this burst is refused silently");
  // Refusals less than a second apart are one burst, however long it lasts.
  for (int i = 0; i < 10; ++i) {
    advance(900ms);
    EXPECT_EQ(allowed(1, false), 0);
  }
  EXPECT_THAT(lines_, SizeIs(1));
  budget_.user_input();
  EXPECT_EQ(allowed(2, true), 1);
  EXPECT_THAT(lines_, SizeIs(1));  // still the same burst
  advance(1001ms);
  budget_.user_input();
  budget_.refuse("x", "busy");
  EXPECT_THAT(lines_, SizeIs(2));
  EXPECT_THAT(lines_.back(), HasSubstr("(busy)"));
}

TEST_F(OpeningBudgetTest, TheRefusalLineShowsOnlyTheSchemeAndHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:ann@example.com?subject=Salary%20review&body=Dear%20Ann", "mailto:"},
      {"https://user:secret@bank.example:8443/statements/7?account=123#top",
       "https://bank.example"},
      {"data:text/plain," + std::string(300, 'd'), "data:"},
      {"blob:https://nimbra.app/6f1c", "blob:"},
      {"not an\naddress", "an address that does not parse"},
  };
  for (const auto& [what, shown] : cases) {
    advance(2s);  // a burst of its own
    budget_.refuse(what, "a save panel of this window is open");
    ASSERT_FALSE(lines_.empty());
    EXPECT_THAT(lines_.back(),
                HasSubstr(" refused to open " + shown + " (a save panel of this window is open)"))
        << what;
  }
}

}  // namespace
}  // namespace zorvane
