#pragma once
// The hosts the program is built with (compile definitions from the build), and the
// application address as the environment gives it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace nimbra::build_hosts {

inline constexpr std::string_view kPrimaryDomain = NIMBRA_PRIMARY_DOMAIN;
inline constexpr std::string_view kSecondDomain = NIMBRA_SECOND_DOMAIN;
inline constexpr std::string_view kAppUrl = NIMBRA_APP_URL;
inline constexpr std::string_view kGoogleSigninHost = NIMBRA_GOOGLE_SIGNIN_HOST;
inline constexpr std::string_view kMicrosoftSigninHost = NIMBRA_MICROSOFT_SIGNIN_HOST;
inline constexpr std::string_view kChallengeHost = NIMBRA_CHALLENGE_HOST;

// NIMBRA_URL as set, even empty or malformed (setup refuses what does not parse); the
// built-in address when it is unset or not valid UTF-8.
inline std::string app_address_from_env() {
  const char* value = std::getenv("NIMBRA_URL");
  if (value == nullptr || !is_valid_utf8(value)) return std::string(kAppUrl);
  return value;
}

}  // namespace nimbra::build_hosts
