#include "base/json.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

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

// The strict reading splits ill-formed text as utf8_lossy replaces it; the lead-byte reading
// takes what the lead byte announces, up to the first byte that cannot continue it.
TEST(Utf8, CharacterLengthStrictOrByLeadByte) {
  const struct {
    std::string text;
    size_t strict, by_lead_byte;
  } cases[] = {
      {"ab", 1, 1},
      {"\xc3\xa9x", 2, 2},
      {"\xf0\x9f\x9a\xb2", 4, 4},
      {"\x80\x80", 1, 1},              // stray continuation byte
      {"\xc0\xaf", 1, 2},              // overlong
      {"\xe0\x80\xaf", 1, 3},          // overlong
      {"\xed\xa0\x80", 1, 3},          // surrogate
      {"\xf4\x90\x80\x80", 1, 4},      // beyond U+10FFFF
      {"\xf8\x80\x80\x80\x80", 1, 4},  // no lead byte at all
      {"\xe2\x82x", 2, 2},             // cut short by a byte that cannot continue it
      {"\xf0\x9f\x9a", 3, 3},          // cut short by the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_char_length(c.text, Utf8Reading::Strict), c.strict)
        << testing::PrintToString(c.text);
    EXPECT_EQ(utf8_char_length(c.text, Utf8Reading::ByLeadByte), c.by_lead_byte)
        << testing::PrintToString(c.text);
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

// Deeper values would crash whatever copies or writes them (each level is a call).
TEST(Json, ParseRefusesNestingDeeperThanTheLimit) {
  const auto nested = [](size_t depth, char open, char close, std::string_view inner = "") {
    std::string text(depth, open);
    text += inner;
    return text + std::string(depth, close);
  };
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth, '[', ']')).is_discarded());
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1, '[', ']')).is_discarded());
  EXPECT_TRUE(parse_json(nested(200000, '[', ']')).is_discarded());
  std::string objects;
  for (size_t i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_TRUE(parse_json(objects).is_discarded());

  // Brackets inside strings are text, also after escaped quotes and reverse solidi: three
  // levels, a string of closing brackets, then more levels.
  const auto after_string = [&](std::string_view string_body, size_t more) {
    return "[[[\"" + std::string(string_body) + "\"," + nested(more, '[', ']') + "]]]";
  };
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {after_string("]]]]", kMaxJsonDepth - 3), true},
      {after_string("]]]]", kMaxJsonDepth - 2), false},
      {after_string("\\\"]]]]", kMaxJsonDepth - 2), false},
      {after_string("\\\\", kMaxJsonDepth - 2), false},
      {"[\"" + std::string(1000, '[') + "\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 16);
    EXPECT_EQ(parse_json(c.text).is_discarded(), !c.within) << c.text.substr(0, 16);
  }
  EXPECT_TRUE(json_depth_within(nested(600, '[', ']'), 600));
}

}  // namespace nimbra
