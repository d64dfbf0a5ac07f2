#pragma once
// Path components and file names read from text (a page's or the engine's): no file system
// access, "/" the only separator.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// The components of `path`: a leading "/" as one component of its own, then the names;
// repeated separators, a separator at the end and "." components do not count.
std::vector<std::string_view> path_components(std::string_view path);

// The last name among them; none for "", "/" and a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// `name` as a name to offer for a file: NUL replaced by "_"; "download" when it is empty, "."
// or "..".
std::string bare_name(std::string_view name);

// The last component of `path` offered as a bare name: only what the user types or picks can
// then leave the folder the name is offered in.
std::string bare_file_name(std::string_view path);

}  // namespace nimbra
