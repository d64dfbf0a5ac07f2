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

// What a path that ends in "/" (or in "/.") names: still its last name, as for the page's
// file names ("dir/name/" is "name"), or no file at all, as for the engine's suggested
// download names ("dir/" is none).
enum class TrailingSlash { Ignored, NamesNoFile };

// The last component of `path` offered as a bare name: NUL replaced by "_", "download" when
// there is none. Only what the user types or picks can then leave the folder the name is
// offered in.
std::string bare_file_name(std::string_view path, TrailingSlash trailing = TrailingSlash::Ignored);

}  // namespace nimbra
