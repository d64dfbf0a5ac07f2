// The setting file watch_folder.json: what the reader accepts, what the writer writes, and
// the save and clear routines on a real folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/watch_folder.h"
#include "tests/app/watch_fixture.h"
#include "tests/child_process.h"
#include "tests/file_size_limit.h"

namespace nimbra::watch_folder {
namespace {

using WatchConfigFile = nimbra::testing::TempFolderTest;

// Sorted names of the folder's entries. Tests use them to show that no temporary file is left next
// to the setting.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// load_config accepts one JSON value, optionally wrapped in whitespace. That value is either an
// object whose top level has exactly one "path" key holding an absolute string, or an array of
// exactly one string. Nested "path" keys and other keys are skipped. A repeated key (even with the
// same value), trailing bytes, a byte-order mark, an escaped NUL, invalid UTF-8 and a key spelled
// "Path" all give nothing.
TEST_F(WatchConfigFile, ReaderAcceptsOnlyOneValueWithOnePath) {
  const struct {
    std::string bytes;
    std::optional<std::string> path;
  } cases[] = {
      {R"({"path":"/a/b"})", "/a/b"},
      {R"({"x":[1,{"path":2}],"path":"/a","y":null,"z":{"path":"/b"}})", "/a"},  // others skipped
      {R"(["/a"])", "/a"},
      {"{\"path\":\"/a\"}\n \t\r", "/a"},
      {" \n{ \"path\" : \"/a\" }", "/a"},
      {R"({"path":"/a\"b\\c\td\u00e9"})", "/a\"b\\c\td\xC3\xA9"},  // escapes decoded
      {R"({"path":"/a","path":"/b"})", std::nullopt},
      {R"({"path":"/a","path":"/a"})", std::nullopt},
      {R"({"path":"/a"}x)", std::nullopt},
      {R"({"path":"/a"}{"path":"/a"})", std::nullopt},
      {R"(["/a","/b"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"([["/a"]])", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"path":null})", std::nullopt},
      {R"({"path":["/a"]})", std::nullopt},
      {R"({"path":"rel/x"})", std::nullopt},
      {R"({"Path":"/a"})", std::nullopt},
      {R"("/a")", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"path\":\"/a\"}", std::nullopt},             // byte-order mark
      {R"({"path":"/a\u0000b"})", std::nullopt},                   // would be cut short at the NUL
      {"{\"path\":\"/a\xFF\"}", std::nullopt},                     // not UTF-8
      {std::string("{\"path\":\"/a\"}\0\xFE", 15), std::nullopt},  // bytes after a raw NUL
  };
  // The raw-NUL case is 15 bytes: the 13 of {"path":"/a"}, then a NUL and 0xFE, so the bytes after
  // the NUL must still be read and refused.
  for (const auto& c : cases) {
    write(std::string(kConfigFileName), c.bytes);
    auto loaded = load_config(dir_);
    EXPECT_EQ(loaded ? std::optional<std::string>(loaded->native()) : std::nullopt, c.path)
        << c.bytes;
    // Loading never rewrites or removes the file, even when it refuses the contents.
    EXPECT_EQ(read(dir_ / kConfigFileName), c.bytes) << "a refused file stays as it is";
  }
}

TEST_F(WatchConfigFile, NoFileOrNoSmallRegularFileInItsPlaceIsNothingStored) {
  EXPECT_FALSE(load_config(dir_));
  const fs::path file = dir_ / kConfigFileName;
  for (auto kind : nimbra::testing::kNotAFileKinds) {
    // Each kind puts something other than a small regular file at the setting's name, holding a
    // valid choice where it can.
    ASSERT_TRUE(nimbra::testing::make_not_a_file(kind, file, "{\"path\":\"/kept\"}"));
    // In a child, bounded in time: a reader that waits on the pipe or reads /dev/zero through
    // fails here instead of holding the run.
    EXPECT_EQ(nimbra::testing::run_in_child(
                  [&]() -> std::string { return load_config(dir_) ? "loaded" : ""; },
                  std::chrono::seconds(5)),
              "")
        << name_of(kind);
  }
  // A linked dotfile is still read.
  write("dotfiles/watch.json", "{\"path\":\"/linked\"}");
  fs::remove_all(file);
  fs::create_symlink(dir_ / "dotfiles/watch.json", file);
  // A link to a regular file is followed, so only the kind of thing finally reached decides
  // whether it is read.
  EXPECT_EQ(load_config(dir_), fs::path("/linked"));
}

TEST(WatchConfigWriter, WritesCompactJsonWithTheStringEscapes) {
  const struct {
    std::string path, bytes;
  } cases[] = {
      {"/Users/anna/Documents/Tax", R"({"path":"/Users/anna/Documents/Tax"})"},
      {"/a\"b\\c", R"({"path":"/a\"b\\c"})"},
      {"/a\tb", R"({"path":"/a\tb"})"},
      {"/\b\f\n\r", R"({"path":"/\b\f\n\r"})"},
      {"/a\x1F\x01", R"({"path":"/a\u001f\u0001"})"},
      {"/\x7F/\xC3\xA9/\xE2\x82\xAC", "{\"path\":\"/\x7F/\xC3\xA9/\xE2\x82\xAC\"}"},  // as is
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_config({c.path}), c.bytes) << c.path;
  // 9 bytes of {"path":" plus the 25-byte path plus the closing "} make 36.
  EXPECT_EQ(serialize_config({"/Users/anna/Documents/Tax"})->size(), 36u);
  EXPECT_FALSE(serialize_config({"/a\xFF"}));
}

TEST_F(WatchConfigFile, SaveCreatesTheFolderAndReplacesTheFileInOneStep) {
  const fs::path config = dir_ / "x" / "y" / "ai.nimbra.mail";
  // With the mask at 0, the modes save_config asks for show unchanged: 0777 for the folders it
  // makes and 0666 for the file. The old mask is restored right after the save so later tests run
  // with it.
  const mode_t old_mask = ::umask(0);
  auto saved = save_config(config, {"/a\"b"});
  ::umask(old_mask);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(fs::status(config).permissions(), fs::perms::all);  // 0777 before the mask
  EXPECT_EQ(read(config / kConfigFileName), R"({"path":"/a\"b"})");
  // Only the final file remains in the folder, with no temporary file from the write.
  EXPECT_EQ(entries(config), std::vector<std::string>{"watch_folder.json"});
  EXPECT_EQ(fs::status(config / kConfigFileName).permissions(), fs::perms(0666));
  EXPECT_EQ(load_config(config), fs::path("/a\"b"));

  // A second save replaces the first choice instead of failing because the file exists.
  ASSERT_TRUE(save_config(config, {"/second"}).ok());
  EXPECT_EQ(load_config(config), fs::path("/second"));
}

TEST_F(WatchConfigFile, FailedSaveLeavesTheStoredChoice) {
  ASSERT_TRUE(save_config(dir_, {"/kept"}).ok());
  // A path that cannot be serialized fails before anything is written, so the earlier choice
  // survives.
  auto bad = save_config(dir_, {"/a\xFF"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Couldn't save the folder choice");
  EXPECT_EQ(load_config(dir_), fs::path("/kept"));

  // The configuration folder cannot be made: a file stands in its place.
  write("file", "x");
  // The configuration folder cannot be made because "file" is a regular file and so cannot hold
  // "sub".
  auto blocked = save_config(dir_ / "file" / "sub", {"/x"});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Couldn't save the folder choice");
}

TEST_F(WatchConfigFile, AWriteThatFailsHalfWayKeepsTheChoiceAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save_config(dir_, {"/kept/folder"}).ok());
  {
    // With a 12-byte file size limit, the new 37-byte setting cannot be written in full, so the
    // write fails partway. The limit ends with this block, before the checks below.
    nimbra::testing::FileSizeLimit full(12);  // the disk fills up during the write
    auto failed = save_config(dir_, {"/a/much/longer/folder/path"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Couldn't save the folder choice");
  }
  EXPECT_EQ(load_config(dir_), fs::path("/kept/folder"));
  // The partial temporary file is removed, and the old setting was never touched.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"watch_folder.json"});
}

TEST_F(WatchConfigFile, SavesRacingEachOtherAlwaysLeaveOneWholeChoice) {
  const fs::path choices[] = {"/Users/anna/Documents/Tax", "/b"};
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    // Each thread alternates between the two choices, starting on a different one by its index: 4
    // threads make 1000 saves in all.
    savers.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i)
        if (!save_config(dir_, {choices[(t + i) % 2]}).ok()) ++failures;
    });
  }
  // While they race, every read finds one of the two choices (or, before the first save
  // lands, nothing).
  int torn = 0;
  for (int i = 0; i < 500; ++i) {
    const bool existed = fs::exists(dir_ / kConfigFileName);  // once there, always there
    auto seen = load_config(dir_);
    // A read is torn if it finds some other path, or finds nothing although the file existed just
    // before the read. Replacing the file keeps its name present, so a file seen once is never
    // absent again.
    if (seen ? *seen != choices[0] && *seen != choices[1] : existed) ++torn;
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = load_config(dir_);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == choices[0] || *last == choices[1]) << *last;
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"watch_folder.json"});
}

// Clearing succeeds with no file and even with no folder. It deletes only watch_folder.json and
// leaves other files, such as the .tmp, in place.
TEST_F(WatchConfigFile, ClearDeletesOnlyTheFileAndAMissingFileIsFine) {
  EXPECT_TRUE(clear_config(dir_).ok());
  EXPECT_TRUE(clear_config(dir_ / "missing").ok());
  write(std::string(kConfigFileName), R"({"path":"/a"})");
  write("watch_folder.json.tmp", "partial");
  EXPECT_TRUE(clear_config(dir_).ok());
  EXPECT_FALSE(fs::exists(dir_ / kConfigFileName));
  EXPECT_TRUE(fs::exists(dir_ / "watch_folder.json.tmp"));

  // A folder under the setting's name cannot be removed as a file, so clearing reports an error
  // and the folder stays.
  folder(std::string(kConfigFileName));  // cannot be unlinked
  auto failed = clear_config(dir_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Couldn't stop watching the folder");
  EXPECT_TRUE(fs::exists(dir_ / kConfigFileName));
}

}  // namespace
}  // namespace nimbra::watch_folder
