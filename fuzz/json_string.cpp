// The JSON string-literal writer on any bytes. Valid UTF-8 (as nlohmann's strict writer
// judges it) gives a literal with exactly the stated escapes that nlohmann reads back to the
// input; anything else gives nothing, also inside an array.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fail.h"

namespace {

// A dump that throws type_error counts as a refusal; any other exception is not caught here and
// passes out of the fuzzer.
bool nlohmann_accepts(std::string_view text) {
  try {
    (void)nimbra::Json(std::string(text)).dump();
    return true;
  } catch (const nimbra::Json::type_error&) {
    return false;
  }
}

std::string expected_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool valid = nlohmann_accepts(text);
  // is_valid_utf8 must give nlohmann's verdict on every input, not just on the ones that parse.
  if (nimbra::is_valid_utf8(text) != valid)
    fail_showing_size("is_valid_utf8 disagrees with nlohmann", text);

  const auto literal = nimbra::json_string_literal(text);
  // The array pairs a fixed valid element with the fuzzed one, so one bad element must refuse the
  // whole array.
  const auto array = nimbra::json_string_array({"a", text});
  if (!valid) {
    if (literal) fail_showing_size("a literal for text that is not UTF-8", text);
    if (array) fail_showing_size("an array holding text that is not UTF-8", text);
    return 0;
  }
  if (!literal) fail_showing_size("no literal for valid UTF-8", text);
  if (*literal != expected_literal(text))
    fail_showing_size("other escapes than stated", text, *literal);
  // With no callback and exceptions off, a failed parse gives a discarded value, which is_string
  // then rejects.
  const auto back = nimbra::Json::parse(*literal, nullptr, false);
  if (!back.is_string() || back.get<std::string>() != text)
    fail_showing_size("does not read back", text);
  // An absent array compares unequal to any string here, so it fails as well.
  if (array != "[\"a\"," + *literal + "]")
    fail_showing_size("the array is not the literals joined", text);
  return 0;
}
