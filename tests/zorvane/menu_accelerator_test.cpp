/*
 * Checks parse_accelerator on the notation of modifiers and one key joined by "+". Modifier names
 * match without regard to case, and the aliases of one modifier set a single flag. Key names are
 * normalized, and each malformed text gets its own error that quotes the input.
 */
#include <gtest/gtest.h>

#include "zorvane/accelerator.h"

namespace zorvane {
namespace {

TEST(MenuAccelerator, ParsesTheShellNotation) {
  struct Case {
    const char* text;
    Accelerator want;
  };
  // Normalization examples: "cmdorctrl+n" gives the key "N", and "Return" becomes "Enter". "Plus"
  // and a trailing "++" both give the key "+", while "++" before another key is an empty part, as
  // the refusals below show.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+W", {.control = true, .shift = true, .key = "W"}},
      {"Control+Tab", {.control = true, .key = "Tab"}},
      {"Control+Shift+Tab", {.control = true, .shift = true, .key = "Tab"}},
      // CmdOrCtrl is Control here: the two name one modifier.
      {"Control+CmdOrCtrl+Space", {.control = true, .key = "Space"}},
      {"CmdOrCtrl+=", {.control = true, .key = "="}},
      {"CmdOrCtrl+-", {.control = true, .key = "-"}},
      {"CmdOrCtrl+,", {.control = true, .key = ","}},
      {"CmdOrCtrl+0", {.control = true, .key = "0"}},
      {"cmdorctrl+n", {.control = true, .key = "N"}},
      {"CommandOrControl+Alt+F12", {.control = true, .alt = true, .key = "F12"}},
      {"Super+Return", {.super = true, .key = "Enter"}},
      {"CmdOrCtrl++", {.control = true, .key = "+"}},
      {"CmdOrCtrl+Plus", {.control = true, .key = "+"}},
      {"Escape", {.key = "Escape"}},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    // to_string renders the parsed value so that a mismatch shows what was read.
    EXPECT_EQ(*got, c.want) << c.text << " gave " << to_string(*got);
  }
}

TEST(MenuAccelerator, RefusesTextThatDoesNotParse) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Every part before the last is read as a modifier, so in "A+B" the "A" is an unknown modifier,
  // not a key. F12 parses while F0 and F25 are refused.
  const Case cases[] = {
      {"", "invalid accelerator \"\": empty"},
      {"CmdOrCtrl+", "invalid accelerator \"CmdOrCtrl+\": no key after the last \"+\""},
      {"CmdOrCtrl+Shift", "invalid accelerator \"CmdOrCtrl+Shift\": no key"},
      {"Hyper+A", "invalid accelerator \"Hyper+A\": unknown modifier \"Hyper\""},
      {"CmdOrCtrl+Foo", "invalid accelerator \"CmdOrCtrl+Foo\": unknown key \"Foo\""},
      {"CmdOrCtrl++A", "invalid accelerator \"CmdOrCtrl++A\": empty part"},
      {"A+B", "invalid accelerator \"A+B\": unknown modifier \"A\""},
      {"CmdOrCtrl+F25", "invalid accelerator \"CmdOrCtrl+F25\": unknown key \"F25\""},
      {"CmdOrCtrl+F0", "invalid accelerator \"CmdOrCtrl+F0\": unknown key \"F0\""},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_FALSE(got.ok()) << c.text << " parsed as " << to_string(*got);
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace zorvane
