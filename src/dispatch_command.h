#pragma once
// The program's fifteen page commands by name: the shell's command handler.
#include "zorvane/zorvane.h"

namespace nimbra {

// Starts the body of the command the call names as a task and answers true; false, leaving
// the call to the shell, when the name is none of the fifteen (exact, case-sensitive).
bool dispatch_command(zorvane::CommandCall& call);

}  // namespace nimbra
