#pragma once
// The name the save panel offers for a download the engine started (GTK-free, for tests).
#include <string>
#include <string_view>

namespace zorvane::gtk {

// The engine's suggested name as a bare file name: its last path component, NUL replaced;
// "download" when that is empty, "." or "..". Only what the user types in the panel can
// leave its start folder.
std::string bare_file_name(std::string_view suggested);

}  // namespace zorvane::gtk
