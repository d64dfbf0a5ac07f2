#pragma once
// Whole-file writes on POSIX: a file created afresh, and a file replaced in one step so that
// readers and a failed write never see anything but the whole old or the whole new content.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nimbra::posix_file {

// The system's text for an errno value ("No such file or directory").
std::string error_text(int code);

// Writes all of `bytes` to `fd`, through short and interrupted writes. False with errno set.
bool write_all(int fd, std::string_view bytes);

// Creates `path` (never an existing file or link: O_EXCL, O_NOFOLLOW) with `mode` less the
// umask and writes `bytes` to it. Failure: the system's error text.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Replaces the file at `path` with one holding exactly `bytes`: a temporary file of a unique
// name is created exclusively beside it, written, flushed to disk and renamed over `path`,
// then the folder is flushed. A file that is replaced keeps its permission bits; a new one
// gets `mode` less the umask. On failure `path` is as it was and the temporary file is gone.
// Failure: the system's error text.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The name of a temporary file for `name` ("report.pdf" -> ".report.pdf.<tag>.tmp"): hidden,
// and short enough for any file system however long `name` is.
std::string temp_name(std::string_view name, std::string_view tag);

}  // namespace nimbra::posix_file
