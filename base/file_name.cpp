/*
 * Splits slash-separated text paths into components and reduces the last one to a bare file name.
 * bare_file_name calls last_path_component, which calls path_components, and bare_name makes the
 * final substitution.
 */
#include "base/file_name.h"

#include <algorithm>

namespace nimbra {

namespace {

// `name` with NUL replaced by "_"; "download" when it is empty, "." or "..".
std::string bare_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\0', '_');
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // Empty parts from repeated or trailing slashes and "." are dropped, but ".." is kept:
    // "a//b/./c/" gives a, b, c.
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

std::optional<std::string_view> last_path_component(std::string_view path) {
  const std::vector<std::string_view> parts = path_components(path);
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::string bare_file_name(std::string_view path, TrailingSlash trailing) {
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
  const std::string_view after_last_slash = path.substr(path.rfind('/') + 1);
  if (trailing == TrailingSlash::NamesNoFile &&
      (after_last_slash.empty() || after_last_slash == "."))
    return bare_name("");
  return bare_name(last_path_component(path).value_or(""));
}

}  // namespace nimbra
