// The window, link, pop-up and badge commands end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/app/commands_fixture.h"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;

using zorvane::WindowAction;
using Commands = nimbra::testing::HeadlessApp;

TEST_F(Commands, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(answer_of("window_minimize"), "null");
  EXPECT_EQ(answer_of("window_close"), "null");  // hidden, not closed
  backend_.set_maximized("main", true);
  EXPECT_EQ(answer_of("window_maximize"), "null");
  backend_.set_maximized("main", false);
  EXPECT_EQ(answer_of("window_maximize"), "null");
  backend_.fail_maximized_query("main", "no state");
  EXPECT_EQ(answer_of("window_maximize"), "null");  // unreadable counts as not maximised
  ASSERT_TRUE(backend_.drain());
  EXPECT_TRUE(backend_.has_window("main"));
  EXPECT_EQ(backend_.actions("main"),
            (std::vector<WindowAction>{WindowAction::Minimize, WindowAction::Hide,
                                       WindowAction::Unmaximize, WindowAction::Maximize,
                                       WindowAction::Maximize}));

  // From the sign-in pop-up, the pop-up is the one hidden.
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", "https://nimbra.app/signin"}}), "null");
  ASSERT_TRUE(backend_.drain());
  ASSERT_TRUE(backend_.has_window("oauth"));
  EXPECT_EQ(answer_of("window_close", Json::object(), "oauth"), "null");
  ASSERT_TRUE(backend_.drain());
  EXPECT_EQ(backend_.actions("oauth"), std::vector<WindowAction>{WindowAction::Hide});
  EXPECT_EQ(backend_.actions("main").size(), 5u);
}

TEST_F(Commands, OauthWindowPassesThePopupFailureOn) {
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", "ftp://nimbra.app/"}}),
            "rejected: Invalid OAuth URL");
  EXPECT_EQ(answer_of("open_oauth_window", {{"url", 5}}),
            "rejected: invalid args `url` for command `open_oauth_window`: invalid type: "
            "integer `5`, expected a string");
  ASSERT_TRUE(backend_.drain());
  EXPECT_FALSE(backend_.has_window("oauth"));
}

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
  ASSERT_TRUE(backend_.drain());
  EXPECT_EQ(backend_.badge_labels(), (std::vector<std::string>{"", "", "7", "2147483647", ""}));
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
  EXPECT_EQ(opened(), expected_opened);
  EXPECT_EQ(answer_of("open_external"),
            "rejected: invalid args `url` for command `open_external`: command open_external "
            "missing required key url");
}

TEST_F(Commands, OpenExternalPassesTheOpenersFailureOn) {
  ::setenv("NIMBRA_TEST_OPENER_STATUS", "3", 1);
  EXPECT_EQ(answer_of("open_external", {{"url", "https://example.com"}}),
            "rejected: Launcher \"xdg-open\" failed with exit status: 3");
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com"});
}

}  // namespace
}  // namespace nimbra::commands
