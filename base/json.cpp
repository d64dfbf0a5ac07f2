#include "base/json.h"

#include <cstdint>
#include <cstring>

namespace nimbra {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one
// (overlong forms, surrogates, code points above U+10FFFF, truncated sequences).
size_t utf8_sequence_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t c = b(0);
  if (c < 0x80) return 1;
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (s.size() < 2) return 0;
    const uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
    const uint8_t hi = c == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (s.size() < 2) return 0;
    const uint8_t lo = c == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
    const uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
    return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> json_string_literal(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Runs that need no escape are copied whole: file-sized texts are mostly such a run.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return out;
}

std::optional<std::string> json_string_array(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    auto literal = json_string_literal(texts[i]);
    if (!literal) return std::nullopt;
    if (i != 0) out += ',';
    out += *literal;
  }
  out += ']';
  return out;
}

bool json_depth_within(std::string_view text, size_t limit) {
  const char* at = text.data();
  const char* const end = at + text.size();
  size_t depth = 0;
  while (at < end) {
    switch (*at++) {
      case '"': {
        // To the closing quote: the first one after an even run of reverse solidi. Strings
        // are most of a large text, so they are skipped at memchr's pace.
        for (;;) {
          const void* quote = std::memchr(at, '"', static_cast<size_t>(end - at));
          if (!quote) return true;
          const char* q = static_cast<const char*>(quote);
          size_t backslashes = 0;
          for (const char* b = q; b > at && b[-1] == '\\'; --b) ++backslashes;
          at = q + 1;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Json parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !json_depth_within(text))
    return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace nimbra
