#pragma once
// JSON: nlohmann/json for reading and writing, plus the one string-literal writer whose
// escaping the page scripts rely on.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"  // json_string_literal takes valid UTF-8 only; callers check first

namespace nimbra {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that parse_json reads, as browsers' parsers allow.
// Copying, comparing and writing a value recurse once per level, so nothing deeper may get in.
inline constexpr size_t kMaxJsonDepth = 512;

// Whether no array or object in `text` lies deeper than `limit` levels, counted without
// reading the text (strings skipped as JSON writes them, nothing else checked; linear, no
// recursion). Exact for every text that is valid JSON.
bool json_depth_within(std::string_view text, size_t limit = kMaxJsonDepth);

// Reads one JSON text; a discarded value (is_discarded()) when `text` is not exactly one JSON
// value or nests deeper than kMaxJsonDepth. The JSON library takes a NUL byte for the end of
// its input, so text holding one is refused here instead of being read up to it.
Json parse_json(std::string_view text);

// `text` as a JSON string literal: '"' and '\\' escaped, \b \t \n \f \r, the other characters
// below U+0020 as \u00xx (lower-case hex), everything else unchanged. nullopt when `text` is
// not valid UTF-8, so that each caller applies its own fallback.
std::optional<std::string> json_string_literal(std::string_view text);

// A compact JSON array of string literals as above; nullopt when any text is not valid UTF-8.
std::optional<std::string> json_string_array(const std::vector<std::string>& texts);

}  // namespace nimbra
