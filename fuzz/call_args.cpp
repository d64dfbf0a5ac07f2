// The bridge's member-by-member reading of a call's arguments against the JSON library's
// reading of the same text as the value it is in the call's body: the same value, of the
// same types, or a refusal from both.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fail.h"
#include "zorvane/call_body.h"

namespace {

using nimbra::Json;

// The library's value of `text` where the arguments stand in the body: inside a document,
// where a byte-order mark is no whitespace; discarded where there is none. The library stops
// at a NUL byte as at the end of its input: it reads no text with one whole.
Json library_value(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  Json parsed = Json::parse("[" + std::string(text) + "]", nullptr, false);
  if (parsed.is_discarded() || parsed.size() != 1) return Json(Json::value_t::discarded);
  return parsed[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The bridge refuses deeper arguments before it reads them.
  if (!nimbra::json_depth_within(input)) return 0;
  const Json expected = library_value(input);
  std::string body(input);
  const Json read = zorvane::detail::read_call_args(body, body);
  if (read.is_discarded() != expected.is_discarded())
    fail(read.is_discarded() ? "refused what the library reads" : "read what the library refuses",
         input);
  if (!read.is_discarded() && read.dump() != expected.dump())
    fail("read otherwise than the library", input, read.dump());
  return 0;
}
