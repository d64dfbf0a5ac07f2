#pragma once
// The name the save panel offers for a download the engine started (GTK-free, for tests).
#include <string>
#include <string_view>

#include "base/file_name.h"

namespace zorvane::gtk {

// The engine's suggested name as a bare file name; "dir/" names no file. Only what the user
// types in the panel can leave its start folder.
inline std::string bare_file_name(std::string_view suggested) {
  return nimbra::bare_file_name(suggested, nimbra::TrailingSlash::NamesNoFile);
}

}  // namespace zorvane::gtk
