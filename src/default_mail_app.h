#pragma once
// Whether this application is the system's default handler of a URL scheme, and making it
// so. The system's database holds the setting; nothing is stored here.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra::default_mail_app {

inline constexpr std::string_view kMailtoScheme = "mailto";
// Identifiers that do not fit this buffer, terminating zero included, are read as none.
inline constexpr size_t kHandlerBufferBytes = 512;

// The identifier of the scheme's default handler, or none. Never fails. [any]
std::optional<std::string> current_handler(const zorvane::AppHandle& app, std::string_view scheme);
// Makes `identifier` the scheme's default handler. [any]
Result<void> set_handler(const zorvane::AppHandle& app, std::string_view scheme,
                         std::string_view identifier);

// The handler's identifier as the system reported it, cut at its first zero byte and bounded
// as the system's copy into a 512-byte buffer would bound it; none when it does not fit or is
// not UTF-8.
std::optional<std::string> bounded_handler(std::string_view reported);
// Same length, equal once ASCII capitals are lower-cased; no handler is never the default.
bool is_default(const std::optional<std::string>& handler, std::string_view configured);

}  // namespace nimbra::default_mail_app
