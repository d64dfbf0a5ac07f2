#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/file_size_limit.h"
#include "zorvane/components/window_state/window_state.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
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
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{".window-state.json"});
  EXPECT_EQ(parse_window_state(read_all(file)), states);

  // A second write replaces the whole file.
  states.erase("oauth");
  ASSERT_TRUE(write_file_atomically(file, serialize_window_state(states)).ok());
  EXPECT_EQ(parse_window_state(read_all(file)), states);
}

TEST_F(WindowStateFile, FailedWriteLeavesTheOldFileIntact) {
  fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(write_file_atomically(file, "old content").ok());
  ::chmod(file.c_str(), 0640);
  {
    // The disk fills up half-way through the new content.
    nimbra::testing::FileSizeLimit full(4);
    auto r = write_file_atomically(file, "new content");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "could not write " + file.string() + ": File too large");
  }
  EXPECT_EQ(read_all(file), "old content");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{".window-state.json"});  // no temporary
  // A replaced file keeps its permission bits.
  ASSERT_TRUE(write_file_atomically(file, "new content").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0640));
}

TEST_F(WindowStateFile, SavesRacingEachOtherAlwaysLeaveAWholeFile) {
  fs::path file = dir_ / ".window-state.json";
  WindowStateMap a, b;
  a["main"] = {.width = 100, .height = 100};
  b["main"] = {.width = 2000, .height = 1000, .x = 5, .y = 6, .maximized = true};
  b["oauth"] = {.width = 500, .height = 640};
  const std::string texts[] = {serialize_window_state(a), serialize_window_state(b)};
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i)
        if (!write_file_atomically(file, texts[(w + i) % 2]).ok()) failed = true;
    });
  }
  // Every read, while the writers race, finds one of the two texts whole.
  int reads = 0, torn = 0;
  for (; reads < 400; ++reads) {
    std::string seen = read_all(file);
    if (!seen.empty() && seen != texts[0] && seen != texts[1]) ++torn;
  }
  for (auto& t : writers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const std::string last = read_all(file);
  EXPECT_TRUE(last == texts[0] || last == texts[1]);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{".window-state.json"});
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
