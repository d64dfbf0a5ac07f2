// The bounded reader of small files: what it reads, and what it refuses without reading it
// through or waiting on it.
#include "base/posix_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/child_process.h"
#include "tests/temp_folder.h"

namespace nimbra::posix_file {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReadSmallFile : public nimbra::testing::TempFolder {};

TEST_F(ReadSmallFile, ReadsARegularFileUpToTheLimitAndFollowsALink) {
  write("settings.json", "{\"a\":1}");
  // A dotfile kept elsewhere and linked in, through a relative link.
  fs::create_directory(dir_ / "dotfiles");
  write("dotfiles/real.json", std::string(64, 'x'));
  fs::create_symlink("dotfiles/real.json", dir_ / "linked.json");
  write("over.json", std::string(65, 'x'));
  const struct {
    const char* name;
    std::string want;  // the content, or the failure text
  } cases[] = {
      {"settings.json", "{\"a\":1}"},
      {"linked.json", std::string(64, 'x')},
      {"over.json", "bigger than the limit"},
      {"missing.json", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = read_small_file(dir_ / c.name, 64);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.name;
  }
}

TEST_F(ReadSmallFile, RefusesWhatIsNotASmallRegularFileAtOnce) {
  for (auto kind : nimbra::testing::kNotAFileKinds) {
    const fs::path path = dir_ / "settings.json";
    ASSERT_TRUE(nimbra::testing::make_not_a_file(kind, path, "{}")) << name_of(kind);
    // In a child: the unbounded read of /dev/zero grows without end, and a FIFO's open waits
    // for a writer that never comes.
    std::string outcome = nimbra::testing::run_in_child(
        [&]() -> std::string {
          auto got = read_small_file(path, kMaxSettingFileBytes);
          if (got) return "read " + std::to_string(got->size()) + " bytes";
          return "";
        },
        5s);
    EXPECT_EQ(outcome, "") << name_of(kind);
  }
}

TEST_F(ReadSmallFile, ASettingFileKeptAsALinkStaysOneWhenSaved) {
  fs::create_directory(dir_ / "dotfiles");
  write("dotfiles/real.json", "{\"old\":1}");
  fs::create_symlink("dotfiles/real.json", dir_ / "linked.json");
  ASSERT_TRUE(replace_setting_file(dir_ / "linked.json", "{\"new\":2}", 0644));
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.json"));
  EXPECT_EQ(*read_small_file(dir_ / "dotfiles/real.json", kMaxSettingFileBytes), "{\"new\":2}");
  // Not a link to a file (dangling here): the name itself is replaced, as any setting file.
  fs::create_symlink("dotfiles/gone.json", dir_ / "dangling.json");
  ASSERT_TRUE(replace_setting_file(dir_ / "dangling.json", "{}", 0644));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_FALSE(fs::exists(dir_ / "dotfiles/gone.json"));
}

}  // namespace
}  // namespace nimbra::posix_file
