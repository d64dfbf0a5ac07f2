// Printing: the cleaned file name, the print file in the temporary folder and the hand-over
// to the print dialog with its fallback to the default application for PDF documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "src/commands.h"
#include "tests/app/commands_fixture.h"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;

TEST(PrintName, CleanedCharacterByCharacterAndEndingInPdf) {
  const struct {
    std::string filename, sanitized, safe;
  } cases[] = {
      {"Invoice 2024/03.pdf", "Invoice_2024_03.pdf", "Invoice_2024_03.pdf"},
      {"Stra\xC3\x9F"
       "e.pdf",
       "Stra_e.pdf", "Stra_e.pdf"},  // two bytes, one underscore
      {"a\xE2\x82\xAC\xF0\x9F\x98\x80.pdf", "a__.pdf", "a__.pdf"},
      {"report", "report", "report.pdf"},
      {"SCAN.PDF", "SCAN.PDF", "SCAN.PDF"},
      {"Scan.Pdf", "Scan.Pdf", "Scan.Pdf"},
      {"scan.pdf.txt", "scan.pdf.txt", "scan.pdf.txt.pdf"},
      {"", "", ".pdf"},
      {"..", "..", "...pdf"},
      {"../../.bashrc", ".._.._.bashrc", ".._.._.bashrc.pdf"},
      {"a-b_c.9", "a-b_c.9", "a-b_c.9.pdf"},
      {"tab\there", "tab_here", "tab_here.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.filename), c.sanitized) << c.filename;
    EXPECT_EQ(print_safe_name(c.filename), c.safe) << c.filename;
  }
  EXPECT_EQ(print_file_path("/tmp", 4242, "Invoice 2024/03.pdf"),
            "/tmp/nimbra-print-4242-Invoice_2024_03.pdf");
}

using PrintPdf = nimbra::testing::HeadlessApp;

TEST_F(PrintPdf, WritesThePrintFileAndHandsItToTheDialog) {
  const fs::path file =
      temp_ / ("nimbra-print-" + std::to_string(::getpid()) + "-Invoice_2024_03.pdf");
  EXPECT_EQ(answer_of("print_pdf", {{"filename", "Invoice 2024/03.pdf"},
                                    {"dataB64", base64::encode("%PDF-1 first")}}),
            "null");
  ASSERT_TRUE(driver_.drain());
  EXPECT_EQ(read(file), "%PDF-1 first");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(driver_.print_requests(), std::vector<fs::path>{file});
  EXPECT_TRUE(opened().empty());

  // The same name again replaces the file; a file the dialog cannot take goes to the default
  // application for PDF documents, never to the opener, which would go by its content.
  driver_.set_print_answer(false);
  EXPECT_EQ(answer_of("print_pdf", {{"filename", "Invoice 2024/03.pdf"},
                                    {"dataB64", base64::encode("not a pdf")}}),
            "null");
  ASSERT_TRUE(driver_.drain());
  EXPECT_EQ(read(file), "not a pdf");
  EXPECT_EQ(driver_.print_requests().size(), 2u);
  using Open = std::pair<fs::path, std::string>;
  EXPECT_EQ(driver_.default_app_opens(), std::vector<Open>{Open(file, "application/pdf")});
  EXPECT_TRUE(opened().empty());
}

TEST_F(PrintPdf, NeverWritesThroughALinkPlantedAtThePrintPath) {
  const fs::path victim = write("victim.txt", "keep me");
  const fs::path file = temp_ / ("nimbra-print-" + std::to_string(::getpid()) + "-a.pdf");
  fs::create_symlink(victim, file);
  EXPECT_EQ(answer_of("print_pdf", {{"filename", "a.pdf"}, {"dataB64", base64::encode("doc")}}),
            "null");
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read(file), "doc");
}

TEST_F(PrintPdf, AWriteFailureShowsNothing) {
  driver_.set_user_folder(zorvane::UserFolder::Temp, dir_ / "no-such-folder");
  EXPECT_EQ(answer_of("print_pdf", {{"filename", "a.pdf"}, {"dataB64", ""}}),
            "rejected: No such file or directory");
  ASSERT_TRUE(driver_.drain());
  EXPECT_TRUE(driver_.print_requests().empty());
}

}  // namespace
}  // namespace nimbra::commands
