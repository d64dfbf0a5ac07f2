#pragma once
// The development hooks the shell reads, in one place: set for development and test runs,
// never needed by a user's run.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zorvane::dev_hooks {

// Environment variable: a print sends its pages to this PDF file instead of the print dialog
// (tests and headless runs have no printer and no one to answer a dialog).
inline constexpr const char* kPrintToFile = "ZORVANE_PRINT_TO_FILE";
// Environment variable: when set (to anything), web views offer the engine's developer tools.
inline constexpr const char* kDevtools = "NIMBRA_DEVTOOLS";
// Build setting (the CMake cache variable of the same name): the shell's local origin, which
// serves the asset table; its scheme with "-ipc" is the command transport's.
inline constexpr std::string_view kLocalOrigin = NIMBRA_LOCAL_ORIGIN;

struct LocalOrigin {
  std::string scheme;
  std::string host;
};
// kLocalOrigin as the URL parser reads it; a failure when it is no address with a host.
nimbra::Result<LocalOrigin> local_origin();

}  // namespace zorvane::dev_hooks
