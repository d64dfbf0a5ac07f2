#pragma once
// How the JSON library words a value: its compact text, and its reader's description of a
// value it did not expect (the refusals of a call's arguments quote it).
#include <string>

#include "zorvane/zorvane.h"

namespace zorvane::detail {

// The value as compact JSON text; bad UTF-8 in a text is replaced, never a throw.
std::string dump(const Json& value);

// The JSON reader's description of a value it did not expect.
std::string unexpected(const Json& value);

}  // namespace zorvane::detail
