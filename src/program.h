#pragma once
// The program as start-up assembles it: the shell's components with their settings, the
// command dispatcher and the setup step; and the generated context it runs with. Start-up and
// the tests both take it from here, so that what the tests drive is what the program runs.
#include <string>

#include "base/result.h"
#include "src/page-scripts/page_scripts.h"
#include "zorvane/zorvane.h"

namespace nimbra {

// Setup opens the main window on `app_address` (as NIMBRA_URL gave it: setup refuses one that
// does not parse) with the title-bar and bridge scripts, the program's own unless a test puts
// stand-ins in their place.
zorvane::AppBuilder assemble_program(
    std::string app_address, std::string titlebar_script = std::string(page_scripts::titlebar),
    std::string bridge_script = std::string(page_scripts::bridge));

// The generated application context, built on a thread of its own with an 8 MiB stack.
Result<zorvane::AppContext> program_context();

}  // namespace nimbra
