#pragma once
// Small helpers the components share for reading optional arguments.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/zorvane.h"

namespace zorvane::components {

// An optional text argument: nullopt when absent or null; a failure when mistyped.
inline Result<std::optional<std::string>> optional_text(const CommandCall& call,
                                                        std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::optional<std::string>();
  auto value = read_command_arg<std::string>(call, key);
  if (!value) return std::move(value).take_error();
  return std::optional<std::string>(std::move(*value));
}

}  // namespace zorvane::components
