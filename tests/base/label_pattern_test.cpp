/*
 * Runs LabelPattern::compile and matches over a table of pattern and label pairs: whole-label,
 * case-sensitive matching with shell-style "*", "?" and bracket classes, where "?" and classes
 * take one UTF-8 character and an unclosed "[" is literal. Each pattern must compile and give back
 * its own text; compiling refuses text that is not UTF-8.
 */
#include "base/label_pattern.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(LabelPattern, MatchesWholeLabelsShellStyle) {
  struct Case {
    std::string pattern, label;
    bool match;
  };
  // Worked cases: "*a*a*a" fails on "aaab" because the last "a" must end the label; "[z-a]", a
  // reversed range, matches nothing; "?" takes the two bytes of "é" as one character.
  const Case cases[] = {
      // Literal patterns, the grant table's: exact, whole and case-sensitive.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"oauth", "oauth", true},
      {"", "", true},
      {"", "main", false},
      // "*" takes any run, including none; "?" exactly one character (not one byte).
      {"*", "", true},
      {"*", "anything", true},
      {"win-*", "win-", true},
      {"win-*", "win-42", true},
      {"win-*", "xwin-42", false},
      {"*-*-end", "a-b-c-end", true},
      {"*-*-end", "a-end", false},
      {"a**b", "ab", true},
      {"*a*a*a", "aaa", true},
      {"*a*a*a", "aaba", true},
      {"*a*a*a", "aaab", false},
      {"?", "", false},
      {"?", "x", true},
      {"?", "xy", false},
      {"?", "\xc3\xa9", true},
      {"tab-??", "tab-1", false},
      {"tab-??", "tab-12", true},
      // Classes: sets, ranges, "!" negation, "]" first as a member, "-" at an end.
      {"tab-[0-9]", "tab-7", true},
      {"tab-[0-9]", "tab-x", false},
      {"tab-[!0-9]", "tab-x", true},
      {"tab-[!0-9]", "tab-7", false},
      {"tab-[!0-9]", "tab-", false},
      {"[abc]", "b", true},
      {"[abc]", "B", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"[z-a]", "m", false},
      {"[]x]", "]", true},
      {"[!]x]", "]", false},
      {"[!]x]", "y", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      // An unclosed "[" is an ordinary character, as in the shell.
      {"[main", "[main", true},
      {"[main", "main", false},
      {"a[", "a[", true},
      {"[!", "[!", true},
      {"[]", "[]", true},
      {"*[", "x[", true},
  };
  // ASSERT stops the test at the first pattern that fails to compile, so later cases are not run
  // against an error.
  for (const auto& c : cases) {
    const auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->matches(c.label), c.match) << '"' << c.pattern << "\" vs \"" << c.label << '"';
    EXPECT_EQ(p->text(), c.pattern);
  }
}

TEST(LabelPattern, RefusesPatternsThatAreNotUtf8) {
  const auto p = LabelPattern::compile("main\xff");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "Invalid window-label pattern: not valid UTF-8");
  // Even "*" does not match a label holding a byte that is not UTF-8, so such labels never match
  // any pattern.
  EXPECT_FALSE(LabelPattern::compile("*")->matches("x\xff"));
}

}  // namespace
}  // namespace nimbra
