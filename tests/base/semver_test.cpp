#include "base/semver.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(SemVer, ParsesTheFullGrammarAndWritesItBack) {
  struct Case {
    std::string text;
    SemVer version;
  };
  const Case cases[] = {
      {"1.2.0", {1, 2, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0-0abc.01a", {1, 0, 0, "0abc.01a", ""}},  // leading zeros are fine when not numeric
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0+001.exp-sha.5114f85", {1, 0, 0, "", "001.exp-sha.5114f85"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+a-b", {1, 0, 0, "", "a-b"}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, c.version) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RefusesWhatTheGrammarDoesNot) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "expected major.minor.patch"},
      {"1.2", "expected major.minor.patch"},
      {"1.2.3.4", "patch version is not a number"},
      {"v1.2.3", "major version is not a number"},
      {" 1.2.3", "major version is not a number"},
      {"1.2.3 ", "patch version is not a number"},
      {"1..3", "minor version is missing"},
      {"01.2.3", "major version has a leading zero"},
      {"1.02.3", "minor version has a leading zero"},
      {"1.2.00", "patch version has a leading zero"},
      {"18446744073709551616.0.0", "major version is too large"},
      {"1.2.3-", "empty identifier in pre-release"},
      {"1.2.3-a..b", "empty identifier in pre-release"},
      {"1.2.3-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-a_b", "invalid character '_' in pre-release"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+a.", "empty identifier in build metadata"},
      {"1.2.3+a+b", "invalid character '+' in build metadata"},
      {"1.2.3-+b", "empty identifier in pre-release"},
  };
  for (const auto& [text, why] : cases) {
    const auto v = SemVer::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error(), "Invalid version \"" + text + "\": " + why);
  }
}

}  // namespace
}  // namespace nimbra
