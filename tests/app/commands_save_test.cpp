// Saving downloads through the save panel, and the Base64 refusals shared with printing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.h"
#include "src/commands.h"
#include "tests/app/commands_fixture.h"
#include "tests/file_size_limit.h"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;

using zorvane::FileFilter;
using zorvane::headless::DialogRecord;

// The filter is named after the text following the last dot of the last component, in upper case.
// A trailing slash is skipped, so dir/a.b/c.csv/ gives CSV. The extension keeps its case, as with
// Pdf. No extension, a leading dot only, a trailing dot, a .. component, an empty name or / give
// no filter.
TEST(SaveFilter, NamedByTheExtensionInUpperCase) {
  const struct {
    std::string filename;
    std::vector<FileFilter> filters;
  } cases[] = {
      {"bill.pdf", {{"PDF", {"pdf"}}}},
      {"backup.tar.gz", {{"GZ", {"gz"}}}},
      {"Report.Pdf", {{"PDF", {"Pdf"}}}},
      {"x.stra\xC3\x9F", {{"STRASS", {"stra\xC3\x9F"}}}},  // full Unicode upper case
      {"dir/a.b/c.csv/", {{"CSV", {"csv"}}}},
      {"README", {}},
      {".bashrc", {}},
      {"file.", {}},
      {"a/..", {}},
      {"", {}},
      {"/", {}},
  };
  // Sizes are asserted first so the loop cannot index past either vector.
  for (const auto& c : cases) {
    auto filters = save_filters(c.filename);
    ASSERT_EQ(filters.size(), c.filters.size()) << c.filename;
    for (size_t i = 0; i < filters.size(); ++i) {
      EXPECT_EQ(filters[i].name, c.filters[i].name) << c.filename;
      EXPECT_EQ(filters[i].extensions, c.filters[i].extensions) << c.filename;
    }
  }
}

// Only the last component is kept, and percent signs are not decoded. A NUL byte becomes an
// underscore. Names with no usable component (empty, ., .., /, a/..) become "download".
TEST(SaveName, ThePanelIsOfferedOnlyABareName) {
  const struct {
    std::string filename, bare;
  } cases[] = {
      {"bill.pdf", "bill.pdf"},
      {"100% sure.pdf", "100% sure.pdf"},
      {"../escaped-up.txt", "escaped-up.txt"},
      {"../.config/autostart/invoice.desktop", "invoice.desktop"},
      {"/etc/passwd", "passwd"},
      {"dir/name/", "name"},
      {std::string("a\0b.pdf", 7), "a_b.pdf"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"/", "download"},
      {"a/..", "download"},
      {"a/./", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(bare_file_name(c.filename), c.bare) << c.filename;
  // The print file is one name in the temporary folder whatever the page's name holds.
  for (const auto& c : cases) {
    // Every case, hostile ones included, must land directly in the given folder.
    EXPECT_EQ(print_file_path("/tmp", 7, c.filename).parent_path(), fs::path("/tmp")) << c.filename;
  }
}

using Save = nimbra::testing::HeadlessApp;

// Sorted so that comparisons do not depend on the directory's listing order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Save, ANameThatIsAPathIsOfferedAsItsLastComponent) {
  // The %2F is not decoded, so only the text after the real slash, invoice.desktop, is offered.
  for (const char* name : {"../escaped-up.txt", "..%2F.config/autostart/invoice.desktop"}) {
    driver_.queue_dialog_answer(std::optional<zorvane::FilePath>());
    EXPECT_EQ(answer_of("save_to_downloads", {{"filename", name}, {"dataB64", ""}}),
              "rejected: cancelled");
  }
  ASSERT_EQ(driver_.dialogs().size(), 2u);
  EXPECT_EQ(driver_.dialogs()[0].save.suggested_name, "escaped-up.txt");
  EXPECT_EQ(driver_.dialogs()[0].save.filters[0].name, "TXT");
  EXPECT_EQ(driver_.dialogs()[1].save.suggested_name, "invoice.desktop");
  EXPECT_EQ(driver_.dialogs()[1].save.start, downloads_);
}

TEST_F(Save, AWriteThatFailsHalfWayKeepsTheOldFileWhole) {
  const fs::path file = downloads_ / "bill.pdf";
  write("home/Downloads/bill.pdf", "the old bill, whole");
  fs::permissions(file, fs::perms(0640));
  std::string answer;
  {
    // Files are capped at 8 bytes for this scope, so the 12-byte new content cannot be written in
    // full.
    nimbra::testing::FileSizeLimit full(8);  // the disk fills up during the write
    driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(file));
    answer = answer_of("save_to_downloads",
                       {{"filename", "bill.pdf"}, {"dataB64", base64::encode("the new bill")}});
  }
  EXPECT_EQ(answer, "rejected: File too large");  // the system's text, as before
  EXPECT_EQ(read(file), "the old bill, whole");
  // Only the original name remains, so nothing written part way is left beside it.
  EXPECT_EQ(entries(downloads_), std::vector<std::string>{"bill.pdf"});  // no temporary file

  // Replaced in full once it can be written; it keeps its permission bits.
  driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(file));
  // The limit ended with its scope, so the same save now succeeds.
  EXPECT_EQ(answer_of("save_to_downloads",
                      {{"filename", "bill.pdf"}, {"dataB64", base64::encode("the new bill")}}),
            R"("bill.pdf")");
  EXPECT_EQ(read(file), "the new bill");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(entries(downloads_), std::vector<std::string>{"bill.pdf"});
}

TEST_F(Save, ANewFileGetsReadAndWriteLessTheUmask) {
  // The default 0666 less the mask 027 gives 0640. The old mask is restored before any expectation
  // can stop the test.
  const mode_t old_mask = ::umask(027);
  driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(downloads_ / "new.txt"));
  auto answer = answer_of("save_to_downloads", {{"filename", "new.txt"}, {"dataB64", ""}});
  ::umask(old_mask);
  EXPECT_EQ(answer, R"("new.txt")");
  EXPECT_EQ(fs::status(downloads_ / "new.txt").permissions(), fs::perms(0640));
}

TEST_F(Save, WritesWhereTheUserChoseAndAnswersTheName) {
  const fs::path renamed = downloads_ / "renamed.pdf";
  driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(renamed));
  // The answer is the name the user chose in the panel, not the suggested one.
  EXPECT_EQ(answer_of("save_to_downloads",
                      {{"filename", "bill.pdf"}, {"dataB64", base64::encode("bytes")}}),
            R"("renamed.pdf")");
  EXPECT_EQ(read(renamed), "bytes");
  ASSERT_EQ(driver_.dialogs().size(), 1u);
  const DialogRecord dialog = driver_.dialogs()[0];
  EXPECT_EQ(dialog.kind, DialogRecord::Kind::SaveFile);
  EXPECT_EQ(dialog.save.suggested_name, "bill.pdf");
  EXPECT_EQ(dialog.save.start, downloads_);
  EXPECT_EQ(dialog.save.title, "Save Download");
  ASSERT_EQ(dialog.save.filters.size(), 1u);
  EXPECT_EQ(dialog.save.filters[0].name, "PDF");

  // An existing file's content is replaced; an empty content writes an empty file; a
  // name without an extension gets no filter.
  driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(renamed));
  // The panel's choice is reused, so the answer is renamed.pdf although the page suggested README.
  EXPECT_EQ(answer_of("save_to_downloads", {{"filename", "README"}, {"dataB64", ""}}),
            R"("renamed.pdf")");
  EXPECT_EQ(read(renamed), "");
  EXPECT_TRUE(driver_.dialogs()[1].save.filters.empty());
  EXPECT_EQ(driver_.dialogs()[1].save.suggested_name, "README");

  // A name that is not UTF-8 is answered with replacement characters.
  driver_.queue_dialog_answer(std::optional<zorvane::FilePath>(downloads_ / "a\xFF.pdf"));
  // The invalid byte 0xFF becomes U+FFFD, bytes EF BF BD, in the answer.
  EXPECT_EQ(answer_of("save_to_downloads", {{"filename", "a.pdf"}, {"dataB64", ""}}),
            "\"a\xEF\xBF\xBD.pdf\"");
}

TEST_F(Save, CancelAnAddressOrAFailedWrite) {
  const struct {
    std::optional<zorvane::FilePath> choice;
    std::string answer;
  } cases[] = {
      {std::nullopt, "rejected: cancelled"},
      {zorvane::FilePath(*nimbra::url::parse("file:///tmp/a.pdf")), "rejected: Invalid save path"},
      {zorvane::FilePath(dir_ / "missing" / "a.pdf"), "rejected: No such file or directory"},
  };
  for (const auto& c : cases) {
    driver_.queue_dialog_answer(c.choice);
    EXPECT_EQ(answer_of("save_to_downloads", {{"filename", "a.pdf"}, {"dataB64", "QUJD"}}),
              c.answer);
  }
  // The missing folder is not created, and Downloads stays empty after all three cases.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(fs::is_empty(downloads_));
}

// No Downloads folder configured: ~/Downloads when it is there, else home; never the folder
// the program was started from, which the panel would take without a start.
TEST_F(Save, NoDownloadsFolderConfiguredStartsInTheUsualOneOrHome) {
  driver_.set_user_folder(zorvane::UserFolder::Downloads, std::nullopt);
  // In the first round ~/Downloads exists and is the start; after it is removed the second round
  // must start in home.
  for (const fs::path& start : {downloads_, home_}) {
    EXPECT_EQ(answer_of("save_to_downloads", {{"filename", "a.pdf"}, {"dataB64", ""}}),
              "rejected: cancelled");
    ASSERT_FALSE(driver_.dialogs().empty());
    EXPECT_EQ(driver_.dialogs().back().save.start, start);
    fs::remove_all(downloads_);
  }
}

TEST_F(Save, ContentThatDoesNotDecodeIsRefusedBeforeAnythingHappens) {
  const struct {
    std::string data, reason;
  } cases[] = {
      {"QQ", "Invalid padding"},
      {"QUJD RA==", "Invalid symbol 32, offset 4."},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
  };
  // Each case is refused with the decoder's own text, the same for saving and for printing.
  for (const char* command : {"save_to_downloads", "print_pdf"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(answer_of(command, {{"filename", "a.pdf"}, {"dataB64", c.data}}),
                "rejected: base64 decode error: " + c.reason)
          << command << " " << c.data;
    }
    // Arguments are read in order: a missing filename is refused before the content.
    EXPECT_EQ(answer_of(command, {{"dataB64", "QQ"}}),
              std::string("rejected: invalid args `filename` for command `") + command +
                  "`: command " + command + " missing required key filename");
  }
  // Pending work is drained before checking that no dialog, print request or temporary file came
  // of the refused calls.
  ASSERT_TRUE(driver_.drain());
  EXPECT_TRUE(driver_.dialogs().empty());
  EXPECT_TRUE(driver_.print_requests().empty());
  EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
}  // namespace nimbra::commands
