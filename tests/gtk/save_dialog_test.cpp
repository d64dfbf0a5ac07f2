// The program's save and opener commands on the real GTK backend: a page's file name that is
// a path cannot steer the real save panel out of Downloads, and bodies waiting on a slow
// system opener leave the worker pool free. Runs in the program of gtk_shell_test.cpp, on its
// shell.
#include <gtest/gtest.h>

#include <algorithm>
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
#include <utility>
#include <vector>

#include "base/base64.h"
#include "src/commands.h"
#include "src/watch_folder.h"
#include "tests/gtk/gtk_harness.h"
#include "tests/gtk/gtk_widgets.h"
#include "tests/stand_in_opener.h"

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
    (void)zorvane::run_on_worker(call.call, nimbra::commands::save_to_downloads);
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      dialog = active_window();
      return !dialog.empty() && dialog != before;
    })) << c.filename;
    ASSERT_TRUE(wait_for_file_chooser(s)) << c.filename;
    sh("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1; xdotool key Return");
    ASSERT_EQ(call.answer.wait_for(patience(15s)), std::future_status::ready) << c.filename;
    // The page's toast names what the command answers: the file really saved.
    EXPECT_EQ(text_of(call.answer.get()), "\"" + c.saved + "\"") << c.filename;
    EXPECT_EQ(read_file(*downloads / c.saved), "x") << c.filename;
    EXPECT_FALSE(fs::exists(c.outside)) << c.outside;
  }
}

// The page's save of a 100 MB request (the Base64 of a 75 MB file) through the bridge and
// the real panel writes the file's exact bytes, while another page's cheap calls go on being
// answered.
const bool kSaveCommand = [] {
  test_commands()["save_to_downloads"] = [](CommandCall& call) {
    (void)zorvane::run_on_worker(call, nimbra::commands::save_to_downloads);
  };
  return true;
}();

// The page's noise: xorshift32, one byte of each step.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 255);
  }
  return bytes;
}

TEST(SaveDialog, AHundredMegabyteSaveWritesTheExactBytesWhileTheLoopAnswers) {
  ASSERT_TRUE(kSaveCommand);
  Shell& s = *running_shell();
  auto downloads = downloads_folder(s.app);
  ASSERT_TRUE(kDownloadsKnown && downloads) << "no Downloads folder";
  constexpr size_t kFile = 75'000'000;
  WindowOptions options;
  options.label = "big-saver";
  options.url = LocalUrl{"/index.html"};
  options.title = "Big saver";
  options.inner_size = Size{600, 400};
  WindowRef saver = s.open(std::move(options));
  ASSERT_TRUE(saver);
  ASSERT_TRUE(s.ask(saver, "typeof window.__ZORVANE__"));
  // The file and its Base64, made as the page's download code makes them.
  s.eval(saver, std::string(kNoiseFileScript) + "window.__fileB64 = noiseFileBase64(" +
                    std::to_string(kFile) + "); __report('file-made', window.__fileB64.length);");
  ASSERT_EQ(s.rec.wait("report:file-made", 60s).value_or(Json()), Json(100'000'000));
  Pinger pinger(s, "save-pinger");
  ASSERT_TRUE(pinger.running());

  // The other page's calls are answered in each stretch of the save: until the panel shows
  // (the body read and its arguments), while it is open, and from Enter to the answer (the
  // file written). How long they wait beside the engine's own pause for a body that size is
  // bench/bodies_bench.cpp's to measure.
  ASSERT_TRUE(pinger.restart());
  const std::string before = active_window();
  s.eval(saver, R"js(
    window.__ZORVANE__.core.invoke('save_to_downloads', { filename: 'big-file.bin', dataB64: window.__fileB64 })
      .then(function (v) { __report('big-saved', { value: v }); },
            function (e) { __report('big-saved', { error: String(e) }); });
  )js");
  std::string dialog;
  ASSERT_TRUE(eventually(
      [&] {
        dialog = active_window();
        return !dialog.empty() && dialog != before;
      },
      60s))
      << "no save panel";
  EXPECT_GT(pinger.seen().pings, 0) << "until the panel showed";
  ASSERT_TRUE(pinger.restart());
  EXPECT_TRUE(eventually([&] { return pinger.seen().pings > 0; })) << "while the panel is open";
  ASSERT_TRUE(wait_for_file_chooser(s));
  ASSERT_TRUE(pinger.restart());
  sh("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1; xdotool key Return");
  EXPECT_EQ(s.rec.wait("report:big-saved", 60s).value_or(Json()),
            (Json{{"value", "big-file.bin"}}));
  EXPECT_GT(pinger.seen().pings, 0) << "while the file was written";
  EXPECT_TRUE(read_file(*downloads / "big-file.bin") == noise(kFile)) << "not the file's bytes";
  fs::remove(*downloads / "big-file.bin");
  s.eval(saver, "window.__fileB64 = null;");
  s.close(saver);
}

TEST(SaveDialog, ACheapCallAnswersAtOnceWhileSixtyFourOpenersArePending) {
  Shell& s = *running_shell();
  const fs::path bin =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "slow-opener" / "bin";
  const fs::path started = bin.parent_path() / "started.log";
  nimbra::testing::StandInOpener opener(
      bin, nimbra::testing::records_argument_in(started) + "\nsleep 6");

  std::vector<std::future<Result<std::string>>> pending;
  for (int i = 0; i < 64; ++i) {
    Call call =
        make_call(s.app, "open_external", {{"url", "https://example.com/" + std::to_string(i)}});
    pending.push_back(std::move(call.answer));
    (void)zorvane::run_on_worker(call.call, nimbra::commands::open_external);
  }
  auto lines = [&] { return nimbra::testing::lines_of(started).size(); };
  EXPECT_TRUE(eventually([&] { return lines() == 64; })) << lines() << " openers started";

  Call status = make_call(s.app, "watch_folder_status", Json::object());
  const auto before = Clock::now();
  (void)zorvane::run_on_worker(status.call, nimbra::watch_folder::watch_folder_status);
  ASSERT_EQ(status.answer.wait_for(patience(10s)), std::future_status::ready);
  const auto took = Clock::now() - before;
  EXPECT_TRUE(status.answer.get().ok());
  // Before any opener has ended: with the workers all held by them, it would have waited for
  // the first of them (6 s).
  EXPECT_TRUE(std::none_of(pending.begin(), pending.end(), [](const auto& p) {
    return p.wait_for(0s) == std::future_status::ready;
  }));
  std::printf("watch_folder_status with 64 openers pending: %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());

  // Each opener call is answered once the launcher has ended.
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_for(patience(15s)), std::future_status::ready);
    EXPECT_EQ(text_of(p.get()), "null");
  }
}

}  // namespace
}  // namespace zorvane::gtk_test
