/*
 * Gives the main window's native class a do-nothing cancelOperation: action so Escape cannot leave
 * full screen, and reports the outcome on standard error. install reaches the native window
 * through the shell and runs install_on at most once per process through a once flag; a missing
 * native window is reported on each call without using up the flag.
 */
#include "src/escape_fullscreen.h"

#include <cstdio>
#include <mutex>

namespace nimbra::escape_fullscreen {

namespace {

std::once_flag INSTALL;

void line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
}

}  // namespace

void cancel_operation(zorvane::NativeWindow& window) {
  if ((window.style_mask() & zorvane::kStyleMaskFullScreen) != 0) {
    zorvane::log_debug("nimbra_mail::escape_fullscreen",
                       "escape_fullscreen: swallowed cancelOperation: while fullscreen");
  }
}

void install_on(zorvane::NativeWindow* window) {
  if (window == nullptr) {
    line("escape_fullscreen: no NSWindow to guard; Escape may exit fullscreen");
    return;
  }
  zorvane::WindowClass* window_class = window->window_class();
  if (window_class == nullptr) {
    line("escape_fullscreen: window has no class; guard not installed");
    return;
  }
  if (window_class->add_cancel_operation(cancel_operation)) {
    line("escape_fullscreen: Escape will no longer exit fullscreen");
  } else {
    line(
        "escape_fullscreen: the window class already implements cancelOperation:, so the guard "
        "was NOT installed \u2014 Escape can still exit fullscreen. See " NIMBRA_SOURCE_DIR
        "/src/escape_fullscreen.cpp");
  }
}

Result<void> install(const zorvane::WindowRef& main) {
  auto native = zorvane::native_window_of(main);
  if (!native) return std::move(native).take_error();
  // Returning here leaves the once flag unset, so a later call with a real window can still
  // install the guard.
  if (*native == nullptr) {
    install_on(nullptr);
    return ok();
  }
  std::call_once(INSTALL, [&] { install_on(*native); });
  return ok();
}

}  // namespace nimbra::escape_fullscreen
