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
#include "tests/temp_folder.h"

namespace nimbra::testing {

namespace fs = std::filesystem;

class TempFolderTest : public TempFolder {
 protected:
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
};

}  // namespace nimbra::testing
