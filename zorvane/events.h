#pragma once
// Inner part of events.cpp shared with the page's event commands.
#include <string>
#include <string_view>

#include "zorvane/zorvane.h"

namespace zorvane::detail {

// Event names: letters, digits, '-', '/', ':' and '_' ("deep-link://new-url").
bool valid_event_name(std::string_view name);

}  // namespace zorvane::detail
