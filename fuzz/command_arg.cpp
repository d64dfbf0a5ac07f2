// read_command_arg on any JSON value as a call's arguments, for the program's argument keys
// and for whatever key the value itself holds first. Text comes back exactly as sent and
// integers only inside the signed 32-bit range; every refusal has the stated form, names the
// key and the command, and describes the value it found (a number in a form that reads back
// to the same number).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fail.h"
#include "zorvane/zorvane.h"

namespace {

using nimbra::Json;

// The command put in every call and expected back in every refusal's head.
constexpr std::string_view kCommand = "save_to_downloads";

// The description of an unexpected value, checked against the value.
bool describes(std::string_view text, const Json& value) {
  // Takes what lies between `head` and a final backtick. "integer `42`" gives "42"; the text
  // "integer `" on its own starts with the head and ends with a tick, yet the size check refuses
  // it.
  const auto between_ticks = [&](std::string_view head) -> std::optional<std::string_view> {
    if (!text.starts_with(head) || !text.ends_with('`') || text.size() < head.size() + 1) {
      return std::nullopt;
    }
    return text.substr(head.size(), text.size() - head.size() - 1);
  };
  switch (value.type()) {
    case Json::value_t::null:
      return text == "null";
    case Json::value_t::boolean:
      return text == (value.get<bool>() ? "boolean `true`" : "boolean `false`");
    case Json::value_t::array:
      return text == "sequence";
    case Json::value_t::object:
      return text == "map";
    case Json::value_t::string:
      // Only the quoting is checked, not the text inside, so any escaping passes.
      return text.starts_with("string \"") && text.ends_with('"');
    case Json::value_t::number_integer:
      return between_ticks("integer `") == std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return between_ticks("integer `") == std::to_string(value.get<uint64_t>());
    // The number must read back through strtod to exactly the value, sign included, so "-0"
    // describes -0.0 and "0" does not; infinities must read "inf" or "-inf".
    case Json::value_t::number_float: {
      const auto number = between_ticks("floating point `");
      if (!number) return false;
      const double v = value.get<double>();
      if (std::isinf(v)) return *number == (v < 0 ? "-inf" : "inf");
      const std::string digits(*number);
      char* end = nullptr;
      const double back = std::strtod(digits.c_str(), &end);
      // strtod must consume the whole text, so trailing characters make the description wrong.
      return end == digits.c_str() + digits.size() && back == v &&
             std::signbit(back) == std::signbit(v);
    }
    default:
      return false;
  }
}

void check_key(const Json& args, const std::string& key, std::string_view input) {
  zorvane::CommandCall call;
  call.name = kCommand;
  call.args = args;
  const std::string head =
      "invalid args `" + key + "` for command `" + std::string(kCommand) + "`: ";
  // The value stays null when the arguments are no object or lack the key, and then only the
  // missing-key wording is accepted.
  const Json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) value = &*it;
  }
  const auto refused_as = [&](const std::string& error, std::string_view expected) {
    if (!error.starts_with(head)) fail("a refusal of another form", input, error);
    const std::string_view reason = std::string_view(error).substr(head.size());
    if (!value) {
      if (reason != "command " + std::string(kCommand) + " missing required key " + key) {
        fail("a missing key described otherwise", input, error);
      }
      return;
    }
    // A present value may be refused as the wrong type or as the wrong value; either way it must
    // end with ", expected …" and describe the value in between.
    for (std::string_view kind : {"invalid type: ", "invalid value: "}) {
      const std::string tail = ", expected " + std::string(expected);
      if (reason.starts_with(kind) && reason.ends_with(tail) &&
          describes(reason.substr(kind.size(), reason.size() - kind.size() - tail.size()),
                    *value)) {
        return;
      }
    }
    fail("a refusal that misdescribes the value", input, error);
  };

  const auto text = zorvane::read_command_arg<std::string>(call, key);
  if (value && value->is_string()) {
    if (!text.ok() || *text != value->get<std::string>()) fail("text not taken as sent", input);
  } else if (text.ok()) {
    fail("text read from a value that is no string", input, *text);
  } else {
    refused_as(text.error(), "a string");
  }

  const auto number = zorvane::read_command_arg<int32_t>(call, key);
  bool in_range = false;
  int64_t expected = 0;
  // An unsigned value is in range only up to 2147483647, so 2147483648 must be refused, while the
  // signed branch admits -2147483648.
  if (value && value->is_number_unsigned()) {
    in_range = value->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()};
    expected = in_range ? static_cast<int64_t>(value->get<uint64_t>()) : 0;
  } else if (value && value->is_number_integer()) {
    expected = value->get<int64_t>();
    in_range = expected >= std::numeric_limits<int32_t>::min() &&
               expected <= std::numeric_limits<int32_t>::max();
  }
  if (in_range) {
    if (!number.ok() || *number != expected) fail("an i32 not taken as sent", input);
  } else if (number.ok()) {
    fail("an i32 read from a value that is none", input, std::to_string(*number));
  } else {
    refused_as(number.error(), "i32");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Text that is not JSON is skipped. A non-object value is still checked, and every key then must
  // be refused as missing.
  const Json args = Json::parse(input, nullptr, false);
  if (args.is_discarded()) return 0;

  std::vector<std::string> keys = {"url", "count", "filename", "dataB64", "relPath"};
  // Adding the object's first key means a key that is present is always checked, whatever the
  // object holds.
  if (args.is_object() && !args.empty()) keys.push_back(args.begin().key());
  for (const auto& key : keys) check_key(args, key, input);
  return 0;
}
