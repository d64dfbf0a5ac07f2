// A document that cannot be printed goes to the default application for PDF documents, on the
// real desktop services (GIO's registry of applications): never to the application its content
// would suggest. Runs in the program of gtk_shell_test.cpp, on its shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

namespace fs = std::filesystem;

fs::path handlers_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp ? tmp : "/tmp") / "default-apps";
}
fs::path launch_log() {
  return handlers_dir() / "launched.log";
}

// Two stand-in applications, each writing its role and its file into the log: the default for
// PDF documents and the default for shell scripts. GIO reads the application folders once, so
// they are in place before main() starts the shell.
const bool kHandlersInstalled = [] {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!data_home) return false;
  fs::path apps = fs::path(data_home) / "applications";
  fs::create_directories(apps);
  fs::create_directories(handlers_dir());
  fs::path record = handlers_dir() / "record";
  std::ofstream(record) << "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '"
                        << launch_log().string() << "'\n";
  fs::permissions(record, fs::perms::owner_all);
  std::ofstream(apps / "nimbra-test-pdf-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=PDF viewer\nExec=" << record.string()
      << " pdf %f\nMimeType=application/pdf;\n";
  std::ofstream(apps / "nimbra-test-script-runner.desktop")
      << "[Desktop Entry]\nType=Application\nName=Script runner\nExec=" << record.string()
      << " script %f\nMimeType=text/x-shellscript;application/x-shellscript;\n";
  std::ofstream(apps / "mimeapps.list")
      << "[Default Applications]\napplication/pdf=nimbra-test-pdf-viewer.desktop\n"
         "text/x-shellscript=nimbra-test-script-runner.desktop\n"
         "application/x-shellscript=nimbra-test-script-runner.desktop\n";
  return true;
}();

std::string launched() {
  std::ifstream in(launch_log());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Services, ADocumentGoesToTheDefaultPdfApplicationWhateverItHolds) {
  ASSERT_TRUE(kHandlersInstalled);
  Shell& s = *running_shell();
  // What the print fallback gets from a page: a ".pdf" that is a shell script inside, which
  // content sniffing types text/x-shellscript.
  const fs::path doc = handlers_dir() / "nimbra-print-1-invoice.pdf";
  std::ofstream(doc) << "#!/bin/sh\necho run > /dev/null\n";
  fs::remove(launch_log());

  auto opened = open_with_default_app_for_type(s.app, doc, "application/pdf");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(eventually([] { return !launched().empty(); }, 10s)) << "no application started";
  std::this_thread::sleep_for(300ms);  // a second launch, had there been one, is in by now
  EXPECT_EQ(launched(), "pdf " + doc.string() + "\n");

  EXPECT_EQ(open_with_default_app_for_type(s.app, doc, "application/x-nimbra-unknown").error(),
            "no application opens application/x-nimbra-unknown");
}

}  // namespace
}  // namespace zorvane::gtk_test
