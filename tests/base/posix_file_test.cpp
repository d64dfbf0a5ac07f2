// The bounded reader of small files: what it reads, and what it refuses without reading it
// through or waiting on it; setting files kept as links.
#include "base/posix_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

TEST_F(ReadSmallFile, ASettingFileKeptAsALinkStaysOneOnlyOverAFileThatReadsAsASetting) {
  fs::create_directory(dir_ / "dotfiles");
  const std::string big = "{\"a\":\"" + std::string(kMaxSettingFileBytes, 'x') + "\"}";
  const struct {
    const char* name;
    std::string content;
    bool stays_link;  // the linked file is replaced; else the link, and the file is left alone
  } cases[] = {
      {"object.json", "{\"old\":1}", true},
      {"array.json", "[\"/old\"]\n", true},
      {"notes.txt", "Gas and water", false},
      {"empty.json", "", false},
      {"big.json", big, false},
      {"number.json", "42", false},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const fs::path link = dir_ / (std::string("link-") + c.name);
    write(std::string("dotfiles/") + c.name, c.content);
    fs::create_symlink(std::string("dotfiles/") + c.name, link);
    ASSERT_TRUE(replace_setting_file(link, "{\"new\":2}", 0644)) << c.name;
    EXPECT_EQ(fs::is_symlink(link), c.stays_link) << c.name;
    EXPECT_EQ(*read_small_file(link, kMaxSettingFileBytes), "{\"new\":2}") << c.name;
    auto target = read_small_file(dir_ / "dotfiles" / c.name, 2 * kMaxSettingFileBytes);
    EXPECT_EQ(*target, c.stays_link ? "{\"new\":2}" : c.content) << c.name;
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
  EXPECT_NE(said.find("posix_file: " + (dir_ / "dotfiles/notes.txt").string() +
                      ", which it links to, is not a setting file (not JSON); the link " +
                      (dir_ / "link-notes.txt").string() + " is replaced by the file itself\n"),
            std::string::npos)
      << said;

  // Not a link to a file (dangling here): the name itself is replaced, as any setting file.
  fs::create_symlink("dotfiles/gone.json", dir_ / "dangling.json");
  ASSERT_TRUE(replace_setting_file(dir_ / "dangling.json", "{}", 0644));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_FALSE(fs::exists(dir_ / "dotfiles/gone.json"));
}

TEST_F(ReadSmallFile, ALinkIntoAFolderThatTakesNoNewFileIsReplacedAndThatSaidOnce) {
  // The linked file is readable, its folder is not writable: another user's, or read-only.
  fs::create_directory(dir_ / "dotfiles");
  write("dotfiles/real.json", "{\"old\":1}");
  fs::create_symlink(dir_ / "dotfiles/real.json", dir_ / "linked.json");
  const bool root = ::geteuid() == 0;
  if (root) {
    // The test's user becomes one whom the modes bind, owning the settings folder only.
    ASSERT_EQ(
        ::chown(dir_.c_str(), nimbra::testing::kUnprivilegedId, nimbra::testing::kUnprivilegedId),
        0);
  } else {
    fs::permissions(dir_ / "dotfiles", fs::perms(0555));
  }
  std::string outcome = nimbra::testing::run_in_child(
      [&]() -> std::string {
        ::testing::internal::CaptureStderr();
        for (const char* content : {"{\"new\":2}", "{\"new\":3}"}) {
          auto saved = replace_setting_file(dir_ / "linked.json", content, 0644);
          if (!saved) return "not saved: " + saved.error();
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string want =
            "posix_file: could not write beside " + (dir_ / "dotfiles/real.json").string() +
            " (Permission denied); the link " + (dir_ / "linked.json").string() +
            " is replaced by the file itself\n";
        if (said != want) return "standard error: " + said;
        return "";
      },
      20s, root);
  fs::permissions(dir_ / "dotfiles", fs::perms(0755));
  EXPECT_EQ(outcome, "");
  EXPECT_FALSE(fs::is_symlink(dir_ / "linked.json"));
  EXPECT_EQ(*read_small_file(dir_ / "linked.json", 64), "{\"new\":3}");
  EXPECT_EQ(*read_small_file(dir_ / "dotfiles/real.json", 64), "{\"old\":1}");
}

}  // namespace
}  // namespace nimbra::posix_file
