// The folder choice: its label, the refusal of the disk and the home folder, and the status
// record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/watch_folder.h"
#include "tests/app/watch_fixture.h"

namespace nimbra::watch_folder {
namespace {

// label_for takes the last real name of the path, skipping trailing slashes, empty parts and ".".
// It falls back to "folder" when there is no name, as for "/" and "//", when the last part is
// "..", or when the name is not valid UTF-8. A valid multi-byte UTF-8 name is returned unchanged.
TEST(WatchLabel, LastPlainNameOrFolder) {
  const struct {
    std::string path, label;
  } cases[] = {
      {"/Users/anna/Bills", "Bills"},
      {"/Users/anna/Bills/", "Bills"},
      {"/Users/anna/Bills/.", "Bills"},
      {"/Users//anna", "anna"},
      {"/", "folder"},
      {"//", "folder"},
      {"/Users/..", "folder"},
      {"/Users/\xFF", "folder"},
      {"/d\xC3\xA9p\xC3\xB4t", "d\xC3\xA9p\xC3\xB4t"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_for(c.path), c.label) << c.path;
}

using Choice = nimbra::testing::TempFolderTest;

// refuse_choice refuses a path only when it is the disk root or the same folder as home. Existing
// paths are compared after links, doubled slashes and "." are resolved on either side, so a link
// to home counts as home. The parent and children of home pass.
TEST_F(Choice, RefusesTheDiskAndTheHomeFolderOnly) {
  const fs::path home = folder("home/anna");
  fs::create_symlink(home, dir_ / "home-link");
  const std::string disk = "Choose a folder of documents, not the whole disk";
  const std::string whole_home = "Choose a folder of documents, not your whole home folder";
  const struct {
    fs::path chosen;
    std::optional<fs::path> home;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/", home, disk},
      {"//", std::nullopt, disk},
      {home, home, whole_home},
      {home.string() + "//", home, whole_home},
      {home / ".", home, whole_home},
      {dir_ / "home-link", home, whole_home},
      {home, dir_ / "home-link", whole_home},
      {home.parent_path(), home, std::nullopt},  // above the home folder is fine
      {folder("home/anna/Bills"), home, std::nullopt},
      {home, std::nullopt, std::nullopt},  // no home folder: only the disk is refused
      // Unresolvable: compared as written, ".." a name like any other.
      {"/nowhere/anna/", "/nowhere/./anna", whole_home},
      {"/nowhere/x/../anna", "/nowhere/anna", std::nullopt},
  };
  // Without resolution, "/nowhere/anna/" still equals "/nowhere/./anna" because the trailing slash
  // and "." are dropped, but "x/.." is not collapsed, so the last case is not taken for home.
  for (const auto& c : cases) {
    EXPECT_EQ(refuse_choice(c.chosen, c.home), c.refusal)
        << c.chosen << " home " << (c.home ? c.home->string() : "none");
  }
}

// The keys always come in the order configured, path_label, available. path_label is the folder's
// label written as a JSON string, with its quotes escaped. available is true only for a folder
// that exists, so a missing path and a regular file both stay configured with their label but are
// unavailable.
TEST_F(Choice, StatusRecordKeepsItsFieldOrder) {
  EXPECT_EQ(status_json(std::nullopt),
            R"({"configured":false,"path_label":null,"available":false})");
  EXPECT_EQ(status_json(folder("Tax \"2024\"")),
            R"({"configured":true,"path_label":"Tax \"2024\"","available":true})");
  EXPECT_EQ(status_json(dir_ / "gone"),
            R"({"configured":true,"path_label":"gone","available":false})");
  EXPECT_EQ(status_json(write("file.pdf")),
            R"({"configured":true,"path_label":"file.pdf","available":false})");
}

}  // namespace
}  // namespace nimbra::watch_folder
