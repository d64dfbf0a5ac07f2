// The program's save and opener commands on the real GTK backend: a page's file name that is
// a path cannot steer the real save panel out of Downloads, and bodies waiting on a slow
// system opener leave the worker pool free. Runs in the program of gtk_shell_test.cpp, on its
// shell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "src/commands.h"
#include "src/watch_folder.h"
#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {

namespace {

namespace fs = std::filesystem;

fs::path home() {
  return fs::path(std::getenv("HOME"));
}

// The desktop's Downloads folder must be known when the backend starts (before main): the
// test session has no user-dirs file of its own.
const bool kDownloadsKnown = [] {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (!config || !std::getenv("HOME")) return false;
  fs::path dirs = fs::path(config) / "user-dirs.dirs";
  if (!fs::exists(dirs)) {
    fs::create_directories(home() / "Downloads");
    std::ofstream(dirs) << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }
  return true;
}();

// A command call as the bridge would hand it over, answered into a future.
struct Call {
  CommandCall call;
  std::future<Result<std::string>> answer;
};
Call make_call(const AppHandle& app, std::string name, Json args) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  Call c;
  c.answer = promise->get_future();
  c.call.name = std::move(name);
  c.call.args = std::move(args);
  c.call.window_label = c.call.webview_label = "main";
  c.call.app = app;
  c.call.responder = [promise](Result<std::string> r) { promise->set_value(std::move(r)); };
  return c;
}
std::string text_of(Result<std::string> r) {
  return r ? *r : "rejected: " + r.error();
}

std::string active_window() {
  return sh("xdotool getactivewindow 2>/dev/null");
}

TEST(SaveDialog, ANameThatIsAPathSavesOnlyInsideDownloads) {
  Shell& s = *running_shell();
  auto downloads = downloads_folder(s.app);
  ASSERT_TRUE(kDownloadsKnown && downloads) << "no Downloads folder";
  const struct {
    std::string filename, saved;
    fs::path outside;
  } cases[] = {
      {"../escaped-up.txt", "escaped-up.txt", home() / "escaped-up.txt"},
      // What the page script makes of filename*=UTF-8''..%2F.config%2Fautostart%2F...
      {"../.config/autostart/invoice.desktop", "invoice.desktop",
       home() / ".config" / "autostart" / "invoice.desktop"},
  };
  for (const auto& c : cases) {
    const std::string before = active_window();
    Call call = make_call(s.app, "save_to_downloads",
                          {{"filename", c.filename}, {"dataB64", nimbra::base64::encode("x")}});
    // The body returns at once; the panel's answer finishes the call.
    nimbra::spawn_command_body(std::move(call.call), nimbra::commands::save_to_downloads);
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      dialog = active_window();
      return !dialog.empty() && dialog != before;
    })) << c.filename;
    std::this_thread::sleep_for(500ms);  // the chooser fills itself in
    sh("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1; xdotool key Return");
    ASSERT_EQ(call.answer.wait_for(15s), std::future_status::ready) << c.filename;
    // The page's toast names what the command answers: the file really saved.
    EXPECT_EQ(text_of(call.answer.get()), "\"" + c.saved + "\"") << c.filename;
    EXPECT_EQ(read_file(*downloads / c.saved), "x") << c.filename;
    EXPECT_FALSE(fs::exists(c.outside)) << c.outside;
  }
}

TEST(SaveDialog, ACheapCallAnswersAtOnceWhileSixtyFourOpenersArePending) {
  Shell& s = *running_shell();
  const fs::path bin =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "slow-opener" / "bin";
  fs::create_directories(bin);
  const fs::path started = bin.parent_path() / "started.log";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << started.string()
                                  << "'\nsleep 3\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  std::vector<std::future<Result<std::string>>> pending;
  for (int i = 0; i < 64; ++i) {
    Call call =
        make_call(s.app, "open_external", {{"url", "https://example.com/" + std::to_string(i)}});
    pending.push_back(std::move(call.answer));
    nimbra::spawn_command_body(std::move(call.call), nimbra::commands::open_external);
  }
  auto lines = [&] {
    std::ifstream in(started);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return lines() == 64; })) << lines() << " openers started";

  Call status = make_call(s.app, "watch_folder_status", Json::object());
  const auto before = Clock::now();
  nimbra::spawn_command_body(std::move(status.call), nimbra::watch_folder::watch_folder_status);
  ASSERT_EQ(status.answer.wait_for(10s), std::future_status::ready);
  const auto took = Clock::now() - before;
  EXPECT_TRUE(status.answer.get().ok());
  EXPECT_LT(took, 100ms);
  std::printf("watch_folder_status with 64 openers pending: %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());

  // Each opener call is answered once the launcher has ended.
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(text_of(p.get()), "null");
  }
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zorvane::gtk_test
