#pragma once
// The body of a page's call, read without the JSON library where that is quicker: its parts
// found by a scan, and its arguments read member by member.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/zorvane.h"

namespace zorvane::detail {

// The parts of a call's body, {"key":"...","args":...} in any order, found without reading
// the values: the key's text as sent (between its quotes) and the arguments' JSON text.
// `complete`: the body is one object of members, each a string name and a value that ends
// where it should (values are not checked: the arguments are read later, only if the key
// matched). A key seen before the body broke off is kept: an over-long body is cut short.
struct CallBody {
  std::optional<std::string_view> key;
  std::optional<std::string_view> args;
  bool complete = false;
};

CallBody scan_call_body(std::string_view text);

// A call's arguments from their JSON text `args`, which lies inside `body` (whose
// buffer the longest text may take over): what the JSON reader makes of that text as a value
// in the body; discarded where it makes none.
Json read_call_args(std::string& body, std::string_view args);

}  // namespace zorvane::detail
