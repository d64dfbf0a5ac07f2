#pragma once
// The access rule: where a page's call comes from, and whether the command authority lets it
// through. The bridge judges every call by it; event delivery asks it which pages may listen.
#include <optional>
#include <string>
#include <string_view>

#include "zorvane/permissions.h"
#include "zorvane/zorvane.h"

namespace zorvane {

class App;

namespace detail {

// What the names of the components' commands start with on the wire ("plugin:shell|open").
inline constexpr std::string_view kComponentPrefix = "plugin:";

// Step 2. Local: the shell's local origin, or any page on one of the shell's own schemes.
// Remote: every other page, with the address the engine reported; none when it reported
// nothing usable (no Origin, or an opaque "null").
CallOrigin classify_origin(const App& app, const std::optional<std::string>& header);

// Steps 3 to 5: whether the authority lets the call `name` from window `label` through.
bool admitted(const App& app, const std::string& name, const std::string& label,
              const CallOrigin& origin);

// The command whose grant lets a page hear the shell's events.
inline constexpr std::string_view kEventListenCommand = "plugin:event|listen";

// [main] When the access rule grants the page that `window` shows now the listen command:
// that page's scheme, host and port as the page's location gives them
// ("https://nimbra.app", "zorvane://localhost"), for the delivery script to check again in
// the page itself. nullopt for any other page.
std::optional<std::string> event_listener_origin(const AppHandle& app, const WindowRef& window);

}  // namespace detail
}  // namespace zorvane
