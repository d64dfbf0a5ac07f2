#pragma once
// Keeps an unhandled Escape from taking the shell's windows out of full screen: the window
// class gets an Escape action of its own that does nothing. The page still sees the key.
#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra::escape_fullscreen {

// Installs the guard once per process, on the class of `main`'s native window; the outcome
// goes to standard error. Fails only with the shell's own failure to reach the native window.
Result<void> install(const zorvane::WindowRef& main);

// The guard body without the run-once gate (for the installer and its tests).
void install_on(zorvane::NativeWindow* window);

// The installed action: swallows the Escape, leaving a debug record in full screen.
void cancel_operation(zorvane::NativeWindow& window);

}  // namespace nimbra::escape_fullscreen
