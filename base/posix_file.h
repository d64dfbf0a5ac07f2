#pragma once
// Whole-file reads and writes on POSIX: a file created afresh, and a file replaced in one step
// so that readers and a failed write never see anything but the whole old or the whole new
// content; the descriptor and read helpers they share with the program's own file reading.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace nimbra::posix_file {

// The system's text for an errno value ("No such file or directory").
std::string error_text(int code);

// An open descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset(int fd);
  // Closes now and reports the close's own failure (0 or an errno value).
  int close();

 private:
  int fd_;
};

// openat with O_CLOEXEC added, tried again when a signal interrupts it. -1 with errno set.
int open_at(int dir, const char* name, int flags, mode_t mode = 0);

// Reads `fd` to its end, appending to `out` until it holds `limit` bytes; false on a read error.
bool read_all(int fd, std::string& out, size_t limit);

// The most a setting file of the program may hold; a larger one is treated as a damaged one.
inline constexpr size_t kMaxSettingFileBytes = size_t{1} << 20;

// Reads the whole of a small file the program keeps, such as a setting file, at most `limit`
// bytes. A symbolic link is followed (settings are often linked dotfiles), but only a regular
// file is read: the open does not wait on a pipe, and a device, a folder or a file over
// `limit` is refused without reading it through. Failure: the system's error text, or why
// the file was refused.
Result<std::string> read_small_file(const std::filesystem::path& path, size_t limit);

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

// replace_file for a setting file. One kept as a link to a regular file elsewhere (a dotfile
// of the user's) stays a link, and the file it names is replaced instead, when that file
// reads as a setting (a small regular file of JSON) and its folder takes the new file.
// Otherwise the link itself is replaced by the file, which standard error says once per link
// and run.
Result<void> replace_setting_file(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode);

// The name of a temporary file for `name` ("report.pdf" -> ".report.pdf.<tag>.tmp"): hidden,
// and short enough for any file system however long `name` is.
std::string temp_name(std::string_view name, std::string_view tag);

}  // namespace nimbra::posix_file
