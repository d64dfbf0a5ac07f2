#pragma once
// The window-state file: what the window-state component remembers of each window, its JSON
// form, and the atomic write every stored file of the shell goes through.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zorvane {

// Which kinds of state are saved and restored (bit set).
enum StateFlags : uint32_t {
  kStateSize = 1 << 0,
  kStatePosition = 1 << 1,
  kStateMaximized = 1 << 2,
  kStateVisible = 1 << 3,
  kStateDecorations = 1 << 4,
  kStateFullscreen = 1 << 5,
  kStateAll = (1 << 6) - 1,
};

// One window's remembered state. Size and position are those of the window when it was last
// neither maximised nor full screen, so that unmaximising after a restore gives them back.
struct WindowStateRecord {
  double width = 0, height = 0;  // inner size, logical pixels
  double x = 0, y = 0;           // outer position, logical pixels
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

// Window label to its record.
using WindowStateMap = std::map<std::string, WindowStateRecord>;

inline constexpr std::string_view kDefaultWindowStateFile = ".window-state.json";

std::string serialize_window_state(const WindowStateMap& states);
// Unreadable text gives an empty map; an entry with a missing or mistyped field is dropped
// (never half-applied), other entries are kept.
WindowStateMap parse_window_state(std::string_view text);

// Writes `bytes` to `path` through a temporary file of a unique name beside it: written,
// flushed to disk, then renamed over `path` in one step (posix_file::replace_file). The
// parent folder is created when missing. On failure the old file is untouched and the
// temporary file removed. Failure: "could not write {path}: {reason}".
nimbra::Result<void> write_file_atomically(const std::filesystem::path& path,
                                           std::string_view bytes);

}  // namespace zorvane
