#pragma once
// The hosts the program is built with: the maker's two web domains, the built-in application
// address and the outside hosts the main window may load. Set at configure time (the top
// CMakeLists.txt); nimbra_config passes them on to whatever links it.
#include <string_view>

namespace nimbra::build_hosts {

inline constexpr std::string_view kPrimaryDomain = NIMBRA_PRIMARY_DOMAIN;
inline constexpr std::string_view kSecondDomain = NIMBRA_SECOND_DOMAIN;
inline constexpr std::string_view kAppUrl = NIMBRA_APP_URL;
inline constexpr std::string_view kGoogleSigninHost = NIMBRA_GOOGLE_SIGNIN_HOST;
inline constexpr std::string_view kMicrosoftSigninHost = NIMBRA_MICROSOFT_SIGNIN_HOST;
inline constexpr std::string_view kChallengeHost = NIMBRA_CHALLENGE_HOST;

}  // namespace nimbra::build_hosts
