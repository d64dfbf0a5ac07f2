/*
 * Turns the window-state map into indented JSON and back, and writes a file by creating its folder
 * first and then handing the bytes to the POSIX replace helper. Parsing gives up only on text that
 * is not a JSON object; otherwise each entry is judged alone and kept only when all eight fields
 * are present and well typed.
 */
#include "zorvane/components/window_state/window_state.h"

#include <cmath>
#include <system_error>

#include "base/posix_file.h"

namespace zorvane {

std::string serialize_window_state(const WindowStateMap& states) {
  nimbra::Json root = nimbra::Json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"width", s.width},
                   {"height", s.height},
                   {"x", s.x},
                   {"y", s.y},
                   {"maximized", s.maximized},
                   {"visible", s.visible},
                   {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  }
  // Labels are the program's own; a label that is not UTF-8 is replaced rather than throwing.
  return root.dump(2, ' ', false, nimbra::Json::error_handler_t::replace);
}

WindowStateMap parse_window_state(std::string_view text) {
  WindowStateMap out;
  nimbra::Json root = nimbra::parse_json(text);
  if (!root.is_object()) return out;
  for (const auto& item : root.items()) {
    const std::string& label = item.key();
    const nimbra::Json& v = item.value();
    if (!v.is_object()) continue;
    // Fails on a missing key, a value that is not a number, or one that is not finite once read as
    // a double.
    auto number = [&](const char* key, double& into) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_number()) return false;
      into = it->get<double>();
      return std::isfinite(into);
    };
    auto flag = [&](const char* key, bool& into) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_boolean()) return false;
      into = it->get<bool>();
      return true;
    };
    WindowStateRecord r;
    // The && chain stops at the first failed check, so no record is stored half filled; a width of
    // 0 passes, while -1 drops the whole entry.
    if (number("width", r.width) && number("height", r.height) && number("x", r.x) &&
        number("y", r.y) && flag("maximized", r.maximized) && flag("visible", r.visible) &&
        flag("decorated", r.decorated) && flag("fullscreen", r.fullscreen) && r.width >= 0 &&
        r.height >= 0)
      out[label] = r;
  }
  return out;
}

nimbra::Result<void> write_file_atomically(const std::filesystem::path& path,
                                           std::string_view bytes) {
  auto fail = [&](const std::string& reason) {
    return nimbra::err("could not write " + path.string() + ": " + reason);
  };
  std::error_code ec;
  // A bare file name has no parent path, so no folder is created and it resolves against the
  // current directory.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // Asks for mode 0644, so the owner can write the file and others can only read it.
  auto replaced = nimbra::posix_file::replace_setting_file(path, bytes, 0644);
  if (!replaced) return fail(replaced.error());
  return {};
}

}  // namespace zorvane
