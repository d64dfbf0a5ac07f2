/*
 * Writes strings as JSON string literals or arrays of them, and guards nlohmann/json parsing.
 * parse_json refuses text with a NUL, or nesting past the limit that json_depth_within finds in
 * one scan, before handing the text to the library with exceptions off.
 */
#include "base/json.h"

#include <cstdint>
#include <cstring>

namespace nimbra {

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
    // Bytes 0x80 and above pass unchanged, so multi-byte UTF-8 sequences stay inside the run being
    // copied.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run before the byte that needs an escape; run then points past that byte.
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
          // An unclosed string runs to the end of the text, so no bracket can follow to deepen the
          // nesting.
          if (!quote) return true;
          const char* q = static_cast<const char*>(quote);
          size_t backslashes = 0;
          // An odd run of reverse solidi before the quote means the quote is escaped: in "a\"b"
          // the middle quote is skipped.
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
        // A closer with nothing open leaves depth at zero instead of wrapping the unsigned count.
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
  // With allow_exceptions false, invalid text yields a discarded value instead of throwing.
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace nimbra
