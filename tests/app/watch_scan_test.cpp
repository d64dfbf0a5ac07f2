// Listing the watched folder: byte order, depth first, the 5,000-entry counter, the depth
// bound and the entries that are passed over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "src/watch_folder.h"
#include "tests/app/watch_fixture.h"

namespace nimbra::watch_folder {
namespace {

// Each test works in the folder that folder("root") gives back; listed() reduces scan_dir's result
// to relative paths in the order scan_dir returns them.
class Scan : public nimbra::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = folder("root");
  }
  // A failed scan records its message and still returns an empty list, so the test's own
  // comparison fails too.
  std::vector<std::string> listed() {
    auto entries = scan_dir(root_);
    EXPECT_TRUE(entries.ok()) << entries.error();
    std::vector<std::string> names;
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.rel_path);
    }
    return names;
  }
  fs::path root_;
};

using Names = std::vector<std::string>;

// Order is plain byte comparison: "B" (0x42) and "R" (0x52) come before "a" (0x61), "ab.pdf" comes
// before the folder "b", and b's files come out as "b/..." where "b" sorts, ahead of "c.txt".
TEST_F(Scan, ListsInByteOrderDepthFirst) {
  EXPECT_EQ(listed(), Names{});
  write("root/a.pdf");
  write("root/B.pdf");
  write("root/c.txt");
  write("root/b/x.pdf");
  write("root/b/Y.csv");
  write("root/ab.pdf");
  write("root/Report.PDF");
  write("root/\xC3\xA9t\xC3\xA9.png");  // non-ASCII sorts after ASCII
  EXPECT_EQ(listed(), (Names{"B.pdf", "Report.PDF", "a.pdf", "ab.pdf", "b/Y.csv", "b/x.pdf",
                             "c.txt", "\xC3\xA9t\xC3\xA9.png"}));
}

// Of thirteen entries only keep.pdf and sub/x.pdf are expected. An empty file, "~$", "__MACOSX"
// and dot names, Thumbs.db, notes.md, both links, the FIFO and the name that is not UTF-8 are all
// passed over.
TEST_F(Scan, PassesOverWhatIsNoDocument) {
  write("root/keep.pdf");
  write("root/empty.pdf", "");
  write("root/notes.md");
  write("root/~$budget.xlsx");
  write("root/__MACOSX/x.pdf");
  write("root/.hidden/x.pdf");
  write("root/Thumbs.db");
  write("root/sub/x.pdf");
  // The relative target resolves to root/keep.pdf, so this link is not dangling; it is left out
  // for being a link.
  fs::create_symlink("keep.pdf", root_ / "link.pdf");
  fs::create_symlink(root_ / "sub", root_ / "linked-folder");
  ASSERT_EQ(::mkfifo((root_ / "pipe.pdf").c_str(), 0600), 0);
  write(std::string("root/bad\xFF.pdf"));  // not UTF-8
  EXPECT_EQ(listed(), (Names{"keep.pdf", "sub/x.pdf"}));
}

TEST_F(Scan, FilesEightPartsDeepAreListedNineAreNot) {
  write("root/1/2/3/4/5/6/7/eight.pdf");
  write("root/1/2/3/4/5/6/7/8/nine.pdf");
  EXPECT_EQ(listed(), Names{"1/2/3/4/5/6/7/eight.pdf"});
}

TEST_F(Scan, StopsAfterFiveThousandEntriesExamined) {
  // Every entry counts, junk included: hidden names sort first and use up the counter.
  char name[32];
  for (int i = 0; i < 5000; ++i) {
    // "%04d" pads the numbers, so byte order matches counting order, and ".h" names sort before
    // "report.pdf" because '.' (0x2E) comes before 'r'.
    std::snprintf(name, sizeof name, "root/.h%04d", i);
    write(name, "");
  }
  write("root/report.pdf");
  EXPECT_EQ(listed(), Names{});

  fs::remove_all(root_);
  folder("root");
  // Of 6,000 files, the first 5,000 in byte order are listed, d0000.pdf to d4999.pdf.
  for (int i = 0; i < 6000; ++i) {
    std::snprintf(name, sizeof name, "root/d%04d.pdf", i);
    write(name);
  }
  Names names = listed();
  ASSERT_EQ(names.size(), 5000u);
  EXPECT_EQ(names.front(), "d0000.pdf");
  EXPECT_EQ(names.back(), "d4999.pdf");

  // The counter is shared by the whole walk: a subfolder's entries count too.
  fs::remove_all(root_);
  // Folder "a" sorts before "b.pdf" and "c.pdf", so the count runs out inside it.
  for (int i = 0; i < 4999; ++i) {
    std::snprintf(name, sizeof name, "root/a/f%04d.pdf", i);
    write(name);
  }
  write("root/b.pdf");
  write("root/c.pdf");
  names = listed();  // "a" and its 4,999 files are the 5,000
  EXPECT_EQ(names.size(), 4999u);
  // Only b.pdf is checked; c.pdf sorts after it and is likewise unlisted.
  EXPECT_EQ(std::count(names.begin(), names.end(), "b.pdf"), 0);
}

TEST_F(Scan, RecordsSizeAndModificationTime) {
  const fs::path now = write("root/now.pdf", "12345");
  const fs::path old = write("root/old.pdf", "1");
  // 1,700,000,000 s plus 123,456,789 ns gives 1,700,000,000,123 ms, so the part below a
  // millisecond is dropped.
  timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, now.c_str(), times, 0), 0);
  // One day before the epoch; the expected modified_ms is 0.
  timespec before_epoch[2] = {{-86'400, 0}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before_epoch, 0), 0);
  auto entries = scan_dir(root_);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(*entries,
            (std::vector<WatchEntry>{{"now.pdf", 5, 1'700'000'000'123}, {"old.pdf", 1, 0}}));
  // entries_json writes compact JSON with fields in rel_path, size, modified_ms order.
  EXPECT_EQ(entries_json(*entries),
            R"([{"rel_path":"now.pdf","size":5,"modified_ms":1700000000123},)"
            R"({"rel_path":"old.pdf","size":1,"modified_ms":0}])");
  EXPECT_EQ(entries_json({}), "[]");
}

// A link to the root is followed. A missing path and a path to a file each give their own message.
TEST_F(Scan, TheRootMustResolveToAFolder) {
  write("root/a.pdf");
  fs::create_symlink(root_, dir_ / "root-link");
  auto through_link = scan_dir(dir_ / "root-link");
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(through_link->size(), 1u);
  EXPECT_EQ(scan_dir(dir_ / "missing").error(), "The watched folder can't be found");
  EXPECT_EQ(scan_dir(root_ / "a.pdf").error(), "The watched path is not a folder");
}

TEST_F(Scan, AFolderThatCannotBeListedGivesNothing) {
  write("root/a.pdf");
  write("root/sub/b.pdf");
  // Mismatches are gathered into `wrong`, so a single comparison with "" reports every step that
  // went wrong.
  EXPECT_EQ(as_unprivileged_user([&] {
              auto names = [&] {
                auto entries = scan_dir(root_);
                if (!entries) return "the message " + entries.error();
                std::string out;
                for (const auto& e : *entries) out += "[" + e.rel_path + "]";
                return out;
              };
              std::string wrong;
              auto expect = [&](const char* when, const std::string& expected) {
                if (std::string got = names(); got != expected)
                  wrong += std::string(when) + ": " + got + "; ";
              };
              expect("all listable", "[a.pdf][sub/b.pdf]");
              // A subfolder that cannot be listed drops only its own files; the scan still
              // succeeds.
              fs::permissions(root_ / "sub", fs::perms::none);
              expect("a subfolder not listable", "[a.pdf]");
              // With the root unreadable the expected text is "", not "the message ...": the scan
              // succeeds with no entries rather than failing.
              fs::permissions(root_, fs::perms::owner_write | fs::perms::owner_exec);
              expect("the folder not listable", "");
              return wrong;
            }),
            "");
}

}  // namespace
}  // namespace nimbra::watch_folder
