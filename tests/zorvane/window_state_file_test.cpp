#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zorvane/window_state.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zorvane-ws-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WindowStateFile, WrittenAtomicallyAndReadBack) {
  WindowStateMap states;
  states["main"] = {.width = 1280, .height = 800, .x = 40.5, .y = -20, .maximized = true};
  states["oauth"] = {.width = 500,
                     .height = 640,
                     .x = 0,
                     .y = 0,
                     .visible = false,
                     .decorated = false,
                     .fullscreen = true};
  fs::path file = dir_ / "nested" / ".window-state.json";  // parent folders are created

  ASSERT_TRUE(write_file_atomically(file, serialize_window_state(states)).ok());
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(parse_window_state(read_all(file)), states);

  // A second write replaces the whole file.
  states.erase("oauth");
  ASSERT_TRUE(write_file_atomically(file, serialize_window_state(states)).ok());
  EXPECT_EQ(parse_window_state(read_all(file)), states);
}

TEST_F(WindowStateFile, FailedWriteLeavesTheOldFileIntact) {
  fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(write_file_atomically(file, "old").ok());
  // The temporary name is taken by a folder, so the new content cannot be written.
  fs::create_directories(file.string() + ".tmp");

  auto r = write_file_atomically(file, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("could not write " + file.string() + ": ")) << r.error();
  EXPECT_EQ(read_all(file), "old");
}

TEST(WindowStateParse, DropsWhatItCannotRead) {
  EXPECT_TRUE(parse_window_state("").empty());
  EXPECT_TRUE(parse_window_state("{not json").empty());
  EXPECT_TRUE(parse_window_state("[1,2]").empty());
  // One good entry survives beside a mistyped one, a partial one and a negative size.
  auto states = parse_window_state(R"({
    "good": {"width": 10, "height": 20, "x": 1, "y": 2, "maximized": false,
             "visible": true, "decorated": true, "fullscreen": false},
    "typed": {"width": "10", "height": 20, "x": 1, "y": 2, "maximized": false,
              "visible": true, "decorated": true, "fullscreen": false},
    "partial": {"width": 10, "height": 20},
    "negative": {"width": -1, "height": 20, "x": 1, "y": 2, "maximized": false,
                 "visible": true, "decorated": true, "fullscreen": false}
  })");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states["good"], (WindowStateRecord{.width = 10, .height = 20, .x = 1, .y = 2}));
}

}  // namespace
}  // namespace zorvane
