// The window, link, pop-up and badge commands end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/commands_fixture.h"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;

using zorvane::WindowAction;
using Commands = nimbra::testing::HeadlessApp;
using testing::lines_of;
using testing::records_argument_in;
using testing::write_stand_in_opener;
using zorvane::headless::IpcAnswer;

TEST_F(Commands, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(answer_of("window_minimize"), "null");
  // The expectation below records Hide for this call, and the window still exists.
  EXPECT_EQ(answer_of("window_close"), "null");  // hidden, not closed
  driver_.set_maximized("main", true);
  EXPECT_EQ(answer_of("window_maximize"), "null");
  driver_.set_maximized("main", false);
  EXPECT_EQ(answer_of("window_maximize"), "null");
  // After a failed query, window_maximize maximises the window.
  driver_.fail_maximized_query("main", "no state");
  EXPECT_EQ(answer_of("window_maximize"), "null");  // unreadable counts as not maximised
  ASSERT_TRUE(driver_.drain());
  EXPECT_TRUE(driver_.has_window("main"));
  // Maximised gives Unmaximize; not maximised and unreadable both give Maximize.
  EXPECT_EQ(driver_.actions("main"),
            (std::vector<WindowAction>{WindowAction::Minimize, WindowAction::Hide,
                                       WindowAction::Unmaximize, WindowAction::Maximize,
                                       WindowAction::Maximize}));

  // From the sign-in pop-up, the pop-up is the one hidden.
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", "https://nimbra.app/signin"}}), "null");
  ASSERT_TRUE(driver_.drain());
  ASSERT_TRUE(driver_.has_window("oauth"));
  EXPECT_EQ(answer_of("window_close", Json::object(), "oauth"), "null");
  ASSERT_TRUE(driver_.drain());
  EXPECT_EQ(driver_.actions("oauth"), std::vector<WindowAction>{WindowAction::Hide});
  // The main window still has its five actions, so the pop-up's close acted only on the pop-up.
  EXPECT_EQ(driver_.actions("main").size(), 5u);
}

TEST_F(Commands, OauthWindowPassesThePopupFailureOn) {
  // A non-web scheme is refused before any window opens; a number is refused while the arguments
  // are read.
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", "ftp://nimbra.app/"}}),
            "rejected: Invalid OAuth URL");
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", 5}}),
            "rejected: invalid args `url` for command `open_oauth_window`: invalid type: "
            "integer `5`, expected a string");
  ASSERT_TRUE(driver_.drain());
  EXPECT_FALSE(driver_.has_window("oauth"));
}

// The count must fit a signed 32-bit integer. Zero and negative counts give an empty label;
// positive counts give their decimal text.
TEST_F(Commands, BadgeLabelsAndRefusals) {
  const struct {
    Json count;
    std::string answer;
  } cases[] = {
      {0, "null"},
      {-5, "null"},
      {7, "null"},
      {2147483647, "null"},
      {-2147483648LL, "null"},
      {2147483648LL,
       "rejected: invalid args `count` for command `set_badge_count`: invalid value: integer "
       "`2147483648`, expected i32"},
      {3.5,
       "rejected: invalid args `count` for command `set_badge_count`: invalid type: floating "
       "point `3.5`, expected i32"},
      {"7",
       "rejected: invalid args `count` for command `set_badge_count`: invalid type: string "
       "\"7\", expected i32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of("set_badge_count", {{"count", c.count}}), c.answer) << c.count.dump();
  }
  ASSERT_TRUE(driver_.drain());
  // Five labels for the five accepted counts; the refused calls record nothing.
  EXPECT_EQ(driver_.badge_labels(), (std::vector<std::string>{"", "", "7", "2147483647", ""}));
}

TEST_F(Commands, OpenExternalTakesOnlyWebAddressesAsTheyCame) {
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://", true},  // the bare prefix is enough
      {"https://x y", true},
      {"HTTPS://example.com", false},
      {"Http://example.com", false},
      {" https://example.com", false},
      {"mailto:anna@example.com", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {"", false},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of("open_external", {{"url", c.url}}),
              c.opened ? "null" : "rejected: Invalid URL scheme")
        << c.url;
    if (c.opened) expected_opened.push_back(c.url);
  }
  // The opener's log keeps the accepted addresses in call order.
  EXPECT_EQ(opened(), expected_opened);
  EXPECT_EQ(answer_of("open_external"),
            "rejected: invalid args `url` for command `open_external`: command open_external "
            "missing required key url");
}

TEST_F(Commands, OpenExternalPassesTheOpenersFailureOn) {
  ::setenv("NIMBRA_TEST_OPENER_STATUS", "3", 1);
  EXPECT_EQ(answer_of("open_external", {{"url", "https://example.com"}}),
            "rejected: Launcher \"xdg-open\" failed with exit status: 3");
  // The address still reached the opener, which exited with status 3.
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com"});
}

// Bodies that wait on the opener or on a dialog hold no worker: with the pool's worth of
// them pending, a cheap call still answers at once.
TEST_F(Commands, ACheapCallAnswersAtOnceWhileOpenersAndDialogsArePending) {
  const fs::path started = dir_ / "started.log";
  // Each opener logs its start and then runs for two seconds, so all 64 are still busy while the
  // cheap call is timed.
  write_stand_in_opener(dir_ / "bin", records_argument_in(started) + "\nsleep 2");
  driver_.hold_dialogs(true);
  std::vector<std::future<IpcAnswer>> pending;
  for (int i = 0; i < 64; ++i) {
    pending.push_back(
        driver_.invoke_async("main", "open_external", {{"url", "https://example.com/"}}));
  }
  for (int i = 0; i < 8; ++i) {
    pending.push_back(driver_.invoke_async("main", "pick_watch_folder"));
    pending.push_back(driver_.invoke_async("main", "save_to_downloads",
                                           {{"filename", "a.pdf"}, {"dataB64", ""}}));
  }
  ASSERT_TRUE(driver_.wait_for_held_dialogs(16));
  // Waits until all 64 openers have started before timing.
  for (int i = 0; i < 500 && lines_of(started).size() < 64; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lines_of(started).size(), 64u);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":false,"path_label":null,"available":false})");
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(100));
  std::printf("watch_folder_status with 64 openers and 16 dialogs pending: %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());

  // Releasing with no path cancels all 16 held dialogs.
  driver_.release_dialogs(std::optional<zorvane::FilePath>());
  std::vector<std::string> answers;
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    IpcAnswer a = p.get();
    answers.push_back(a.resolved() ? a.body : a.rejected() ? "rejected: " + a.error() : "none");
  }
  // Each call answered once, with what it would have answered waiting.
  EXPECT_EQ(std::count(answers.begin(), answers.begin() + 64, "null"), 64);
  // Answers follow push order: each pick is followed by its save.
  for (size_t i = 64; i < answers.size(); i += 2) {
    EXPECT_EQ(answers[i], "null");                     // picker cancelled
    EXPECT_EQ(answers[i + 1], "rejected: cancelled");  // save panel cancelled
  }
}

TEST_F(Commands, APickAnsweredAfterTheWaitStillSavesTheChoice) {
  const fs::path chosen = folder("home/Documents/Tax");
  driver_.hold_dialogs(true);
  auto pick = driver_.invoke_async("main", "pick_watch_folder");
  ASSERT_TRUE(driver_.wait_for_held_dialogs(1));
  // The dialog is answered only after the caller has been waiting.
  driver_.release_dialogs(std::optional<zorvane::FilePath>(chosen));
  ASSERT_EQ(pick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The label is the chosen folder's last component.
  EXPECT_EQ(pick.get().body, R"({"path_label":"Tax"})");
  // The status now reads the choice back as configured and available, so the late answer was
  // saved.
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":true,"path_label":"Tax","available":true})");
}

}  // namespace
}  // namespace nimbra::commands
