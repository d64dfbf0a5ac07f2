#pragma once
// Inner part of events.cpp shared with the page's event commands.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/zorvane.h"

namespace zorvane::detail {

// Event names: letters, digits, '-', '/', ':' and '_' ("deep-link://new-url").
bool valid_event_name(std::string_view name);

// The command whose grant lets a page hear the shell's events.
inline constexpr std::string_view kEventListenCommand = "plugin:event|listen";

// [main] When the access rule grants the page that `window` shows now the listen command:
// that page's scheme, host and port as the page's location gives them
// ("https://nimbra.app", "zorvane://localhost"), for the delivery script to check again in
// the page itself. nullopt for any other page.
std::optional<std::string> event_listener_origin(const AppHandle& app, const WindowRef& window);

}  // namespace zorvane::detail
