#include "base/base64.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "base/json.h"

namespace nimbra::base64 {
namespace {

TEST(Base64, DecodesCanonicalTextAndNamesTheFirstFault) {
  struct Case {
    std::string text;
    std::string bytes_or_error;  // the decoded bytes, or the reason when `ok` is false
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"Zg==", "f", true},
      {"AA==", std::string(1, '\0'), true},
      {"//8=", "\xff\xff", true},
      {"+/+/", "\xfb\xff\xbf", true},
      // Padding missing, short, long, or a whole group of it.
      {"Zg", "Invalid padding", false},
      {"Zg=", "Invalid padding", false},
      {"Zg===", "Invalid padding", false},
      {"Zm9vYmFy====", "Invalid padding", false},
      {"Zm8==", "Invalid padding", false},
      {"====", "Invalid padding", false},
      // Bytes outside the alphabet, and padding that symbols follow (the first "=" is named).
      {"Zm9v YmFy", "Invalid symbol 32, offset 4.", false},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8.", false},
      {"Zm9v-_==", "Invalid symbol 45, offset 4.", false},
      {"Zg=A", "Invalid symbol 61, offset 2.", false},
      {"Z==A", "Invalid symbol 61, offset 1.", false},
      {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
      {"=Zg=", "Invalid symbol 61, offset 0.", false},
      {"Zg=\x80", "Invalid symbol 61, offset 2.", false},
      {"Z\xc3\xa9g", "Invalid symbol 195, offset 1.", false},
      // A bad symbol outranks a bad length, which outranks bad padding and the last symbol.
      {"Z!", "Invalid symbol 33, offset 1.", false},
      {"Z", "Invalid input length: 1", false},
      {"Zm9vY", "Invalid input length: 5", false},
      {"Zm9vY===", "Invalid input length: 5", false},
      {"Zh=", "Invalid padding", false},
      // Non-zero unused bits in the last symbol.
      {"Zh==", "Invalid last symbol 104, offset 1.", false},
      {"Zm9=", "Invalid last symbol 57, offset 2.", false},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = decode(c.text);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "decoded" : r.error());
    EXPECT_EQ(c.ok ? *r : r.error(), c.bytes_or_error);
  }
}

TEST(Base64, FindsFaultsPastTheBulkOfALongText) {
  // The bulk decoder works on whole groups; a fault deep inside a long text must still be
  // found at its own offset, and the good prefix must not leak into a result.
  std::string text = encode(std::string(3000, 'x'));
  text[2001] = '*';
  EXPECT_EQ(decode(text).error(), "Invalid symbol 42, offset 2001.");
  text = encode(std::string(3000, 'x'));
  text[2001] = '=';
  EXPECT_EQ(decode(text).error(), "Invalid symbol 61, offset 2001.");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 80; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    const auto back = decode(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes) << "length " << n;
  }
  // Every symbol of the alphabet, in every position of a group.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t shift = 0; shift < 4; ++shift) {
    const std::string text = alphabet.substr(shift) + alphabet.substr(0, shift);
    const auto bytes = decode(text);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(encode(*bytes), text);
  }
}

TEST(Base64, MatchesTheRfcVectors) {
  std::ifstream file(std::string(NIMBRA_TESTDATA_DIR) + "/base64/rfc4648_section10.json");
  if (!file) GTEST_SKIP() << "no RFC 4648 vectors under " << NIMBRA_TESTDATA_DIR;
  std::stringstream data;
  data << file.rdbuf();
  const Json vectors = Json::parse(data.str()).at("base64");
  ASSERT_EQ(vectors.size(), 7u);
  for (const auto& v : vectors) {
    const std::string input = v.at("input"), encoded = v.at("encoded");
    EXPECT_EQ(encode(input), encoded);
    const auto back = decode(encoded);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, input);
  }
}

}  // namespace
}  // namespace nimbra::base64
