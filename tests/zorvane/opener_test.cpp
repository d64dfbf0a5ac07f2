#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "components_fixture.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::records_argument_in;
using testing::StandInOpener;
using testing::TempDir;

// Runs open_with_system from a worker thread (where it waits for the launcher).
Result<void> open_from_worker(const AppHandle& app, std::string target) {
  // The reference capture holds because get waits for the worker to finish before the function
  // returns.
  return std::async(std::launch::async, [&] { return open_with_system(app, target); }).get();
}

TEST(Opener, LauncherOutcomes) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> error;
  };
  // "kill -9 $$" makes the script's shell kill itself, so the launcher ends by signal 9 rather
  // than by an exit status.
  const Case cases[] = {
      {"success", "exit 0", std::nullopt},
      {"non-zero exit", "exit 3", "Launcher \"xdg-open\" failed with exit status: 3"},
      {"killed", "kill -9 $$", "Launcher \"xdg-open\" failed with signal: 9"},
  };
  for (const auto& c : cases) {
    StandInOpener opener(dir.path() / "bin", c.script);
    auto opened = open_from_worker(app, "https://example.com/");
    if (c.error) {
      ASSERT_FALSE(opened.ok()) << c.name;
      EXPECT_EQ(opened.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(opened.ok()) << c.name << ": " << opened.error();
    }
  }
}

TEST(Opener, TargetIsOneArgumentWithNoInput) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  const std::string out = (dir.path() / "out").string();
  // The script writes the argument count and each argument, each followed by "|", and then the
  // number of bytes it read from stdin. So "1|" + target + "|0\n" means one argument, the target
  // unchanged, and no input, with wc's newline at the end. The noise printed to stdout and stderr
  // must not affect the result.
  StandInOpener opener(dir.path() / "bin", "printf '%s|' \"$#\" \"$@\" > " + out +
                                               "; wc -c < /dev/stdin >> " + out +
                                               "; echo noise; echo noise >&2");
  // Nothing in the text is read by a shell: quotes, $() and ; stay part of the one argument.
  const std::string target = "mailto:a@b.c?subject=$(touch x); rm -rf \"y\" 'z'";
  ASSERT_TRUE(open_from_worker(app, target).ok());
  EXPECT_EQ(read_file(out), "1|" + target + "|0\n");
}

TEST(Opener, LauncherThatCannotStartGivesTheSystemError) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  // PATH is put back right after the call and before any assertion, so a failing check cannot
  // leave it changed. An unset PATH comes back as an empty one.
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", dir.path().c_str(), 1);  // no xdg-open there
  auto opened = open_from_worker(app, "https://example.com/");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened.ok());
  // The error is the system's own text for the failed start.
  EXPECT_EQ(opened.error(), "No such file or directory");
}

TEST(Opener, OnTheMainThreadTheLoopKeepsRunning) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  const auto release = dir.path() / "release";
  const auto pid_file = dir.path() / "pid";
  // A launcher that stays until the test lets it go (at most 10 s), as xdg-open may wait
  // for a browser.
  StandInOpener opener(dir.path() / "bin",
                       "echo $$ > " + pid_file.string() + "; n=0; while [ ! -e " +
                           release.string() +
                           " ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done");
  std::optional<Result<void>> opened;
  // Called from the loop, open_with_system succeeds once the launcher has started, without waiting
  // for it to end.
  ASSERT_TRUE(driver.run_on_loop([&] { opened = open_with_system(app, "https://example.com/"); }));
  ASSERT_TRUE(opened && opened->ok()) << (opened ? opened->error() : "not run");
  // The launcher still runs, and the loop still answers.
  for (int i = 0; i < 200 && read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(10ms);
  const int pid = std::stoi(read_file(pid_file));
  // Signal 0 only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the launcher should still run";
  // A successful drain shows the loop still processes work while the launcher runs.
  EXPECT_TRUE(driver.drain());

  // Let it go: it is reaped without anyone on the loop waiting for it (no zombie left).
  std::ofstream(release).put('x');
  bool gone = false;
  // A child that ended but was not reaped would still answer kill(pid, 0). The loop allows up to
  // about 5 s for the pid to disappear.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the launcher was not reaped";
}

// Without waiting: the outcome comes once, on the main thread, when the launcher ends, with
// the same texts; a loop that ends first still answers, once.
TEST(Opener, AsynchronousOutcomesComeOnceOnTheMainThread) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  struct Outcome {
    std::mutex mutex;
    std::vector<std::string> answers;
    bool on_main = true;
  };
  // The callback holds its own shared_ptr, so the Outcome stays alive however late it runs.
  // on_main stays true only if every call ran on the main thread.
  auto open = [&](std::shared_ptr<Outcome> out) {
    open_with_system_async(app, "https://example.com/", [app, out](Result<void> r) {
      std::lock_guard lock(out->mutex);
      out->on_main = out->on_main && is_main_thread(app);
      out->answers.push_back(r ? "ok" : r.error());
    });
  };
  // The helper polls up to about 5 s for n answers, then returns a copy taken under the lock.
  auto answers_of = [](const std::shared_ptr<Outcome>& out, size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(out->mutex);
        if (out->answers.size() >= n) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(out->mutex);
    return out->answers;
  };
  {
    // The inner block ends this opener before the second one is built.
    StandInOpener opener(dir.path() / "bin", "exit 3");
    auto out = std::make_shared<Outcome>();
    open(out);
    EXPECT_EQ(answers_of(out, 1),
              std::vector<std::string>{"Launcher \"xdg-open\" failed with exit status: 3"});
    EXPECT_TRUE(out->on_main);
  }
  StandInOpener opener(dir.path() / "bin", "sleep 1");
  auto out = std::make_shared<Outcome>();
  open(out);
  // The pause lets the launcher start. Stopping then, while "sleep 1" still runs, makes the
  // app-ended text the only answer.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(driver.stop().ok());
  EXPECT_EQ(answers_of(out, 1),
            std::vector<std::string>{"the application ended before the launcher finished"});
  std::this_thread::sleep_for(1200ms);  // the launcher has ended meanwhile: nothing more
  std::lock_guard lock(out->mutex);
  EXPECT_EQ(out->answers.size(), 1u);
}

TEST(Opener, ComponentOpensOnlyWebMailAndPhoneAddresses) {
  TempDir dir;
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {"plugin:shell|open"}, {opener_component()});
  ASSERT_TRUE(app);
  const auto out = dir.path() / "out";
  StandInOpener opener(dir.path() / "bin", records_argument_in(out));
  const std::string refused = "Only http, https, mailto and tel addresses can be opened";
  struct Case {
    Json path;
    std::optional<std::string> opened;  // what the launcher got; nullopt: the refusal
  };
  // An https address with a space is percent-encoded, and an upper-case scheme and host are
  // lowered with "/" added. file, javascript, other schemes, plain paths and option-like text are
  // refused before anything is launched.
  const Case cases[] = {
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"mailto:ann@example.com", "mailto:ann@example.com"},
      {"tel:+15550100", "tel:+15550100"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"nimbra://oauth-complete", std::nullopt},
      {"/usr/bin/xterm", std::nullopt},
      {"--help", std::nullopt},
  };
  std::string expected_log;
  for (const auto& c : cases) {
    auto answer = driver.invoke("main", "plugin:shell|open", {{"path", c.path}});
    if (c.opened) {
      EXPECT_TRUE(answer.resolved()) << c.path << ": " << answer.error();
      expected_log += *c.opened + "\n";
    } else {
      EXPECT_EQ(answer.error(), refused) << c.path;
    }
  }
  // The launcher's log must hold exactly the accepted addresses, in order, which shows the refused
  // ones never reached it.
  EXPECT_EQ(read_file(out), expected_log);
  // Without a path key, the argument check fails with a text that names the command and the
  // missing key.
  EXPECT_EQ(driver.invoke("main", "plugin:shell|open", Json::object()).error(),
            "invalid args `path` for command `plugin:shell|open`: command plugin:shell|open "
            "missing required key path");
}

}  // namespace
}  // namespace zorvane
