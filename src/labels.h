#pragma once
// The labels of the program's two windows: the commands, menus and rules find them by these.
#include <string_view>

namespace nimbra {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPopupLabel = "oauth";  // the sign-in pop-up

}  // namespace nimbra
