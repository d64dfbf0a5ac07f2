#pragma once
// How a fuzz target reports a fault it found: what went wrong, the input and a detail, then
// abort(), so that libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void fail(const char* what, std::string_view input,
                              std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz fault: %s\ninput: %.*s\ndetail: %.*s\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The same for inputs that are bytes rather than text, or too long to read: only their size.
[[noreturn]] inline void fail_showing_size(const char* what, std::string_view input,
                                           std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz fault: %s\ninput size %zu\ndetail: %.*s\n", what, input.size(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}
