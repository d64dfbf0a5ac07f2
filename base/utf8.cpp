#include "base/utf8.h"

#include <cstdint>

namespace nimbra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first sequence of `s` (not empty): the bytes it takes and whether they are one whole,
// well-formed character. An ill-formed sequence takes its maximal subpart: the lead byte and
// the continuation bytes that a whole character could still follow, at least one byte.
struct Sequence {
  size_t length;
  bool whole;
};

Sequence first_sequence(std::string_view s, Utf8Reading reading = Utf8Reading::Strict) {
  const auto c = static_cast<uint8_t>(s[0]);
  if (c < 0x80) return {1, true};
  const bool strict = reading == Utf8Reading::Strict;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= (strict ? 0xC2 : 0xC0) && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (strict && c == 0xE0) lo = 0xA0;  // E0 80..9F would be overlong
    if (strict && c == 0xED) hi = 0x9F;  // ED A0..BF would be a surrogate
  } else if (c >= 0xF0 && (c <= 0xF4 || !strict)) {
    need = 4;
    if (strict && c == 0xF0) lo = 0x90;  // F0 80..8F would be overlong
    if (strict && c == 0xF4) hi = 0x8F;  // F4 90.. would pass U+10FFFF
  } else {
    return {1, false};
  }
  size_t n = 1;
  for (; n < need && n < s.size(); ++n) {
    const auto d = static_cast<uint8_t>(s[n]);
    if (d < lo || d > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return {n, n == need};
}

}  // namespace

size_t utf8_char_length(std::string_view text, Utf8Reading reading) {
  return first_sequence(text, reading).length;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = first_sequence(text.substr(i));
    if (!seq.whole) return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const Sequence seq = first_sequence(bytes.substr(i));
    if (seq.whole) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out += kReplacement;
    }
    i += seq.length;
  }
  return out;
}

}  // namespace nimbra
