#pragma once
// The hosts the program is built with (config/build_hosts.h), and the application address as
// the environment gives it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/build_hosts.h"

namespace nimbra::build_hosts {

// NIMBRA_URL as set, even empty or malformed (setup refuses what does not parse); the
// built-in address when it is unset or not valid UTF-8.
inline std::string app_address_from_env() {
  const char* value = std::getenv("NIMBRA_URL");
  if (value == nullptr || !is_valid_utf8(value)) return std::string(kAppUrl);
  return value;
}

}  // namespace nimbra::build_hosts
