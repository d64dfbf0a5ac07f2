#pragma once
// Cases run in a child process of their own (bounded in time, or as an unprivileged user), and
// the things that can stand where a reader expects a small regular file.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nimbra::testing {

// The user and group a root test process becomes to be refused as anyone else would be.
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` in a forked child and answers what went wrong there, "" when nothing did: the
// text `body` answered, its exception, its end by a signal, or a time-out (the child is then
// killed, so a case that hangs fails instead of holding the test run). `become_unprivileged`
// first drops the child to kUnprivilegedId, groups included.
inline std::string run_in_child(const std::function<std::string()>& body,
                                std::chrono::milliseconds timeout,
                                bool become_unprivileged = false) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    ::close(out[0]);
    std::string message;
    if (become_unprivileged &&
        (::setgroups(0, nullptr) != 0 ||
         ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
         ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0)) {
      message = "could not become the unprivileged user";
    } else {
      try {
        message = body();
      } catch (const std::exception& e) {
        message = std::string("exception: ") + e.what();
      }
    }
    for (size_t at = 0; at < message.size();) {
      ssize_t n = ::write(out[1], message.data() + at, message.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(message.empty() ? 0 : 1);
  }
  ::close(out[1]);
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string message;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      break;
    }
    char buffer[4096];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    return "still running after " + std::to_string(timeout.count()) + " ms" +
           (message.empty() ? "" : ": " + message);
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && message.empty()) return "failed without a message";
  return message;
}

// What may take a setting file's place: each must be refused at once, not read through.
enum class NotAFile { Fifo, LinkToDevZero, TwoMebibytes, Folder };
inline constexpr NotAFile kNotAFileKinds[] = {NotAFile::Fifo, NotAFile::LinkToDevZero,
                                              NotAFile::TwoMebibytes, NotAFile::Folder};

inline const char* name_of(NotAFile kind) {
  switch (kind) {
    case NotAFile::Fifo:
      return "a FIFO";
    case NotAFile::LinkToDevZero:
      return "a link to /dev/zero";
    case NotAFile::TwoMebibytes:
      return "a 2 MiB file";
    case NotAFile::Folder:
      return "a folder";
  }
  return "?";
}

// Puts `kind` at `path` (whose folder exists), in place of whatever was there; the 2 MiB file
// is `valid` (a file the reader would take) padded with JSON white space, so that only its size
// can refuse it. False on failure.
inline bool make_not_a_file(NotAFile kind, const std::filesystem::path& path,
                            std::string_view valid) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  switch (kind) {
    case NotAFile::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case NotAFile::LinkToDevZero:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case NotAFile::TwoMebibytes: {
      std::string text = std::string(valid) + std::string(2u << 20, ' ');
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return false;
      bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      return std::fclose(f) == 0 && written;
    }
    case NotAFile::Folder:
      return std::filesystem::create_directory(path, ec);
  }
  return false;
}

}  // namespace nimbra::testing
