#pragma once
// The program's fifteen page commands by name: the shell's command handler.
#include <string_view>
#include <vector>

#include "zorvane/zorvane.h"

namespace nimbra {

// Starts the body of the command the call names as a task and answers true; false, leaving
// the call to the shell, when the name is none of the fifteen (exact, case-sensitive).
bool dispatch_command(zorvane::CommandCall& call);

// The fifteen names, in the dispatcher's order. The program's manifest (config/acl.cpp) and
// the bridge script's methods (src/page-scripts) name the same commands.
std::vector<std::string_view> command_names();

}  // namespace nimbra
