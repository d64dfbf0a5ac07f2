#include "base/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/random.h"

namespace nimbra::posix_file {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTempNameBase = 64;  // bytes of the target's name kept in the temp name
constexpr int kTempNameTries = 32;

Error system_error(int code) {
  return Error{error_text(code)};
}

}  // namespace

std::string error_text(int code) {
  return std::system_category().message(code);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() {
  int code = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  return code == EINTR ? 0 : code;  // on Linux the descriptor is gone after EINTR
}

int open_at(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool read_all(int fd, std::string& out, size_t limit) {
  std::array<char, 16384> chunk;
  while (out.size() < limit) {
    ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(chunk.data(), static_cast<size_t>(n));
  }
  return true;
}

Result<std::string> read_small_file(const fs::path& path, size_t limit) {
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer for ever.
  Fd fd(open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return system_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > limit) return Error{"bigger than the limit"};
  // One byte past the limit at most: a file that grew since the fstat is still refused.
  std::string bytes;
  if (!read_all(fd.get(), bytes, limit == SIZE_MAX ? limit : limit + 1)) return system_error(errno);
  if (bytes.size() > limit) return Error{"bigger than the limit"};
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  Fd fd(open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (fd.get() < 0) return system_error(errno);
  if (!write_all(fd.get(), bytes)) return system_error(errno);
  if (int code = fd.close()) return system_error(code);
  return {};
}

std::string temp_name(std::string_view name, std::string_view tag) {
  size_t keep = std::min(name.size(), kMaxTempNameBase);
  // Cut between characters, not inside one.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return "." + std::string(name.substr(0, keep)) + "." + std::string(tag) + ".tmp";
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return system_error(EISDIR);
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Both names are taken relative to the one open folder, so the rename stays inside it.
  Fd folder(open_at(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) return system_error(errno);

  std::string temp;
  Fd file;
  for (int i = 0; i < kTempNameTries; ++i) {
    // Empty when the system has no random bytes: the exclusive creation still keeps two
    // writers apart.
    temp = temp_name(name, random_hex(6));
    int fd = open_at(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
      file.reset(fd);
      break;
    }
    if (errno != EEXIST) return system_error(errno);
  }
  if (file.get() < 0) return system_error(EEXIST);

  auto abandon = [&](int code) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return system_error(code);
  };
  if (!write_all(file.get(), bytes)) return abandon(errno);
  struct stat old {};
  if (::fstatat(folder.get(), name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(file.get(), old.st_mode & 0777) != 0) {
    return abandon(errno);
  }
  // On disk before the rename: a crash then leaves the old content or the new, never a
  // file that is empty or cut short.
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (int code = file.close()) return abandon(code);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    return abandon(errno);
  // The rename itself reaches the disk. The new content is in place whatever this answers,
  // so a folder that cannot be flushed is not reported as a failed write.
  (void)::fsync(folder.get());
  return {};
}

namespace {

// Why the file at `path` is not one the program would read as a setting of its own (a small
// regular file holding a JSON object or array); "" when it is.
std::string not_a_setting(const fs::path& path) {
  auto bytes = read_small_file(path, kMaxSettingFileBytes);
  if (!bytes) return bytes.error();
  Json value = parse_json(*bytes);
  if (value.is_discarded() || !(value.is_object() || value.is_array())) return "not JSON";
  return "";
}

// One line per link and run: a setting saved every few seconds would otherwise say it at
// every save.
void say_link_replaced(const fs::path& link, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mutex);
    if (!said.insert(link.native()).second) return;
  }
  std::fprintf(stderr, "posix_file: %s; the link %s is replaced by the file itself\n", why.c_str(),
               link.c_str());
  std::fflush(stderr);
}

}  // namespace

Result<void> replace_setting_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return replace_file(path, bytes, mode);
  fs::path target = fs::canonical(path, ec);
  // A dangling link, or one to a folder or a device: the name itself is replaced, as any
  // setting file.
  if (ec || !fs::is_regular_file(fs::status(target, ec))) return replace_file(path, bytes, mode);
  std::string why;
  if (std::string wrong = not_a_setting(target); !wrong.empty()) {
    // Whatever the link names is not the program's to overwrite.
    why = target.string() + ", which it links to, is not a setting file (" + wrong + ")";
  } else {
    auto through = replace_file(target, bytes, mode);
    if (through) return through;
    why = "could not write beside " + target.string() + " (" + through.error() + ")";
  }
  auto replaced = replace_file(path, bytes, mode);
  if (replaced) say_link_replaced(path, why);
  return replaced;
}

}  // namespace nimbra::posix_file
