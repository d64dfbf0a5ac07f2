#include "base/json.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(Json, StringLiteralEscapesOnlyWhatJsonNeeds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1a\x1f", 4), R"("\u0000\u0001\u001a\u001f")"},
      {" /<\x7f", "\" /<\x7f\""},
      // Non-ASCII passes through, including the separators JavaScript once rejected.
      {"\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x9a\xb2",
       "\"\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x9a\xb2\""},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(json_string_literal(text), literal);
    // What we write, a JSON reader reads back unchanged.
    EXPECT_EQ(Json::parse(literal).get<std::string>(), text);
  }
}

TEST(Json, RejectsInvalidUtf8) {
  const std::string valid[] = {"",
                               "a",
                               "\xc2\x80",
                               "\xdf\xbf",
                               "\xe0\xa0\x80",
                               "\xed\x9f\xbf",
                               "\xee\x80\x80",
                               "\xef\xbf\xbf",
                               "\xf0\x90\x80\x80",
                               "\xf4\x8f\xbf\xbf"};
  const std::string invalid[] = {
      "\x80",              // lone continuation byte
      "\xc0\xaf",          // overlong "/"
      "\xc1\xbf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xed\xa0\x80",      // surrogate U+D800
      "\xed\xbf\xbf",      // surrogate U+DFFF
      "\xf4\x90\x80\x80",  // U+110000
      "\xf5\x80\x80\x80",  // beyond any code point
      "\xff",
      "\xc3",          // truncated
      "\xe2\x82",      // truncated
      "\xf0\x9f\x9a",  // truncated
      "ab\xe2\x82"
      "c",  // truncated in the middle
  };
  for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(s)) << testing::PrintToString(s);
  for (const auto& s : invalid) {
    EXPECT_FALSE(is_valid_utf8(s)) << testing::PrintToString(s);
    EXPECT_EQ(json_string_literal(s), std::nullopt) << testing::PrintToString(s);
  }
}

TEST(Json, StringArrayIsCompactAndAllOrNothing) {
  EXPECT_EQ(json_string_array({}), "[]");
  EXPECT_EQ(json_string_array({"mailto:a@b.c", "x\"y"}), R"(["mailto:a@b.c","x\"y"])");
  EXPECT_EQ(json_string_array({"fine", "\xff"}), std::nullopt);
}

}  // namespace
TEST(Json, ParseRefusesAnythingButOneValue) {
  EXPECT_EQ(parse_json(R"({"a":[1,"b"]})"), Json::parse(R"({"a":[1,"b"]})"));
  for (std::string_view text : {std::string_view(""), std::string_view("[1] [2]"),
                                std::string_view("[1]\0junk", 9), std::string_view("{\"a\":1")})
    EXPECT_TRUE(parse_json(text).is_discarded()) << text;
}

}  // namespace nimbra
