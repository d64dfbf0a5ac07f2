#pragma once
// Percent-decoding of the command name in a call's address.
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::detail {

// `text` with each %XX replaced by its byte; nullopt when a % is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zorvane::detail
