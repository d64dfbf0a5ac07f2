// Canonical Base64 decode against a plain one-symbol-at-a-time reader of the same rules: the
// same bytes or the same refusal, word for word. A decoded value re-encodes to the input, and
// any bytes survive encode then decode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/result.h"
#include "fuzz/fail.h"

namespace {

int symbol_value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The rules in their order: the first byte outside the alphabet (or the first "=" when a
// symbol follows padding), then a length that leaves one symbol over, then the amount of
// padding, then unused bits of the last symbol.
nimbra::Result<std::string> reference_decode(std::string_view text) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  size_t symbols = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (at(i) == '=') {
      symbols = std::min(symbols, i);
    } else if (symbols != text.size()) {
      return nimbra::err("Invalid symbol 61, offset " + std::to_string(symbols) + ".");
    } else if (symbol_value(at(i)) < 0) {
      return nimbra::err("Invalid symbol " + std::to_string(at(i)) + ", offset " +
                         std::to_string(i) + ".");
    }
  }
  if (symbols % 4 == 1) return nimbra::err("Invalid input length: " + std::to_string(symbols));
  // Padding fills the last group to four, and nothing else does.
  if ((symbols % 4 == 0 ? 0 : 4 - symbols % 4) != text.size() - symbols) {
    return nimbra::err("Invalid padding");
  }
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = bits << 6 | static_cast<uint32_t>(symbol_value(at(i)));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) {
    return nimbra::err("Invalid last symbol " + std::to_string(at(symbols - 1)) + ", offset " +
                       std::to_string(symbols - 1) + ".");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto got = nimbra::base64::decode(text);
  const auto want = reference_decode(text);
  if (got.ok() != want.ok()) {
    fail_showing_size(got.ok() ? "decoded a text the rules refuse" : "refused a canonical text",
                      text, got.ok() ? want.error() : got.error());
  }
  if (got.ok()) {
    if (*got != *want) fail_showing_size("decoded to other bytes", text);
    if (nimbra::base64::encode(*got) != text)
      fail_showing_size("a decoded value does not re-encode", text);
  } else if (got.error() != want.error()) {
    fail_showing_size("another refusal than the rules give", text,
                      got.error() + " / " + want.error());
  }

  const std::string encoded = nimbra::base64::encode(text);
  const auto back = nimbra::base64::decode(encoded);
  if (!back.ok() || *back != text) fail_showing_size("encode then decode lost the bytes", text);
  return 0;
}
