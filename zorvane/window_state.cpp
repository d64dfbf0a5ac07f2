/*
 * Writes a map of window state records as indented JSON keyed by window label, and reads such text
 * back, keeping only the labels whose entry is complete and well formed. write_file_atomically
 * puts bytes at a path through a sibling temporary file that is synced and then renamed over the
 * target.
 */
#include "zorvane/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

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
    // All eight members must be present with the right JSON type, and width and height must not be
    // negative, or the label is skipped whole; a width of -1 drops that one label and keeps the
    // rest.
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
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  std::filesystem::path tmp = path;
  // The temporary file sits beside the target, so for "state.json" it is "state.json.tmp" and the
  // rename stays within one directory.
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes and removes the temporary file, so a failed write leaves the target file as it was.
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::strerror(error));
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // An interrupted write is retried, and a short write moves p forward so that only the rest
      // is written again.
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Syncing before the rename means the name never points at a file whose bytes are not yet on
  // disk.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(e));
  }
  // The rename replaces the target in one step: readers see either the old file or the new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(e));
  }
  return {};
}

}  // namespace zorvane
