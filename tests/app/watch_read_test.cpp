// Reading one document of the watched folder: every refusal in its order, on real files,
// folders and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "src/watch_folder.h"
#include "tests/app/watch_fixture.h"

namespace nimbra::watch_folder {
namespace {

struct Bytes {
  std::string content;
  bool operator==(const Bytes&) const = default;
};
using Outcome = std::variant<Bytes, std::string>;  // the bytes read, or the message

Outcome outcome(const Result<std::string>& r) {
  if (r.ok()) return Bytes{r.value()};
  return r.error();
}

std::string describe(const Outcome& o) {
  if (auto* b = std::get_if<Bytes>(&o)) return "bytes of size " + std::to_string(b->content.size());
  return std::get<std::string>(o);
}

class ReadFileIn : public nimbra::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = folder("root");
    write("root/Bills/2024/March.PDF", "march");
    write("root/a.pdf", "aaa");
    write("root/c:x.pdf", "drive");
    write("root/1/2/3/4/5/6/7/8.pdf", "eight");
    write("root/1/2/3/4/5/6/7/8/9.pdf", "nine");
    write("root/empty.pdf", "");
    folder("root/x.pdf");
    sized("root/exact.pdf", kMaxFileBytes);
    sized("root/over.pdf", kMaxFileBytes + 1);
    ASSERT_EQ(::mkfifo((root_ / "fifo.pdf").c_str(), 0600), 0);
    write("outside/secret.pdf", "secret");
    fs::create_symlink("a.pdf", root_ / "link.pdf");
    fs::create_symlink("Bills", root_ / "linkdir");
    fs::create_symlink(dir_ / "outside", root_ / "out");
  }
  fs::path root_;
};

TEST_F(ReadFileIn, ChecksRunInOrderAndReadOnlyPlainFilesBelowTheRoot) {
  using B = Bytes;
  const struct {
    std::string rel;
    Outcome expected;
  } cases[] = {
      {"Bills/2024/March.PDF", B{"march"}},
      {"Bills\\2024\\March.PDF", B{"march"}},
      {"1/2/3/4/5/6/7/8.pdf", B{"eight"}},
      {"empty.pdf", B{""}},
      {"exact.pdf", B{std::string(kMaxFileBytes, '\0')}},
      {"", "empty path"},
      {std::string("a\0.pdf", 6), "invalid path"},
      {"/a.pdf", "absolute paths are not allowed"},
      {"\\a.pdf", "absolute paths are not allowed"},
      {"a//b.pdf", "invalid path"},
      {"a/b.pdf/", "invalid path"},
      {"./a.pdf", "invalid path"},
      {"a/../b.pdf", "path escapes the watched folder"},
      {"...", "not a document"},
      {"C:x.pdf", "absolute paths are not allowed"},
      {"c:/x.pdf", "absolute paths are not allowed"},
      {"c:x.pdf", "absolute paths are not allowed"},                 // even though it exists
      {"C:/../x.pdf", "path escapes the watched folder"},            // parts come first
      {"C:/1/2/3/4/5/6/7/8.pdf", "absolute paths are not allowed"},  // drive before depth
      {"1/2/3/4/5/6/7/8/9.pdf", "path is too deep"},
      {"notes.md", "Nimbra can't read this kind of file"},
      {"pdf", "Nimbra can't read this kind of file"},
      {"a.", "Nimbra can't read this kind of file"},
      {".pdf", "not a document"},
      {"Thumbs.DB", "not a document"},
      {"Desktop.ini", "not a document"},
      {"EHTHUMBS.DB", "not a document"},
      {"Icon\r", "not a document"},
      {"__MACOSX/x.pdf", "not a document"},
      {".hidden/x.pdf", "not a document"},
      {"~$budget.xlsx", "not a document"},
      {"missing.pdf", "File not found"},
      {"a.pdf/b.pdf", "File not found"},
      {"link.pdf", "File not found"},  // a link, even to a file inside
      {"linkdir/2024/March.PDF", "File not found"},
      {"out/secret.pdf", "File not found"},
      {"x.pdf", "Not a file"},
      {"fifo.pdf", "Not a file"},
      {"over.pdf", "Bigger than 25 MB"},
  };
  for (const auto& c : cases) {
    Outcome got = outcome(read_file_in(root_, c.rel));
    EXPECT_TRUE(got == c.expected)
        << '"' << c.rel << "\": got " << describe(got) << ", expected " << describe(c.expected);
  }
}

TEST_F(ReadFileIn, UnreadableFileIsRefusedAfterTheSizeCheck) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  fs::permissions(write("root/locked.pdf", "x"), fs::perms::none);
  sized("root/locked-big.pdf", kMaxFileBytes + 1);
  fs::permissions(root_ / "locked-big.pdf", fs::perms::none);
  EXPECT_EQ(read_file_in(root_, "locked.pdf").error(), "Couldn't read this file");
  EXPECT_EQ(read_file_in(root_, "locked-big.pdf").error(), "Bigger than 25 MB");
}

TEST_F(ReadFileIn, TheStoredFolderMayBeALinkButMustStillBeAFolder) {
  fs::create_symlink(root_, dir_ / "root-link");
  EXPECT_EQ(read_file_in(dir_ / "root-link", "a.pdf").value(), "aaa");

  EXPECT_EQ(read_file_in(root_ / "a.pdf", "a.pdf").error(), "The watched path is not a folder");
  fs::create_symlink(root_ / "a.pdf", dir_ / "file-link");
  EXPECT_EQ(read_file_in(dir_ / "file-link", "a.pdf").error(), "The watched path is not a folder");

  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  EXPECT_EQ(read_file_in(dir_ / "dangling", "a.pdf").error(), "The watched folder can't be found");
  // A deleted folder: a bad path still gets its own message first.
  EXPECT_EQ(read_file_in(dir_ / "gone", "a//b.pdf").error(), "invalid path");
  EXPECT_EQ(read_file_in(dir_ / "gone", "a.pdf").error(), "The watched folder can't be found");
}

}  // namespace
}  // namespace nimbra::watch_folder
