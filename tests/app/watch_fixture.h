#pragma once
// A fresh temporary folder per test, small helpers to fill it, and cases run in a child process
// of their own (bounded in time, or as an unprivileged user).
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace nimbra::testing {

namespace fs = std::filesystem;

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

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nimbra-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Writes `bytes` to dir_/rel, creating the folders on the way.
  fs::path write(const std::string& rel, std::string_view bytes = "x") {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  fs::path sized(const std::string& rel, uintmax_t size) {
    fs::path p = write(rel, "");
    fs::resize_file(p, size);
    return p;
  }
  // Runs `body` as a user whom the file modes bind: this process's own user, or, when that
  // is root (whom no mode refuses), the unprivileged user, in a child, owning the folder.
  std::string as_unprivileged_user(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    if (::lchown(dir_.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return "no lchown";
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (::lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
        return "no lchown of " + entry.path().string();
    }
    return run_in_child(body, std::chrono::seconds(60), true);
  }
  fs::path folder(const std::string& rel) {
    fs::create_directories(dir_ / rel);
    return dir_ / rel;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

}  // namespace nimbra::testing
