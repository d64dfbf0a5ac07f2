#pragma once
// Inner parts of the system opener (zorvane.h has open_with_system).
#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace zorvane::detail {

inline constexpr const char* kSystemOpener = "xdg-open";

// Starts the opener (searched on PATH) with `target` as its single argument, standard input
// from /dev/null and its output discarded. Failure: the system's error text.
nimbra::Result<pid_t> spawn_opener(const std::string& target);
// Waits for the child; failure "Launcher \"xdg-open\" failed with exit status: 3" (or
// "... with signal: 9") when it did not exit with 0.
nimbra::Result<void> wait_opener(pid_t pid);
// The failure text for a wait status that is not a clean exit; empty for status 0.
std::string describe_launcher_status(int wait_status);

}  // namespace zorvane::detail
