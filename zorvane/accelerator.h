#pragma once
// Keyboard accelerators in the shell's notation: modifier names and one key joined by "+"
// ("CmdOrCtrl+Shift+W", "Control+Tab", "Control+CmdOrCtrl+Space", "CmdOrCtrl+="). Backends
// turn the parsed form into their own key codes.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zorvane {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // "Cmd"/"Command"/"Super"/"Meta": the logo key here
  // The key: an upper-case letter "A".."Z", a digit, one punctuation character ("=", "-",
  // ",", ...), or a named key ("Space", "Tab", "Enter", "Escape", "F1".."F24", "Up", ...).
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// "CmdOrCtrl" and "CommandOrControl" mean Control on this platform; a modifier named twice
// counts once. Names are matched without regard to case. Failure:
// `invalid accelerator "{text}": {reason}`.
nimbra::Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text of a parsed accelerator ("Control+Shift+W").
std::string to_string(const Accelerator& accelerator);

}  // namespace zorvane
