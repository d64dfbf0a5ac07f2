#pragma once
// A fresh temporary folder per test and small helpers to fill it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/child_process.h"

namespace nimbra::testing {

namespace fs = std::filesystem;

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
