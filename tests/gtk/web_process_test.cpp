// The web process behind the main window killed as a crash or the kernel's out-of-memory
// killer would kill it, in the real engine, with the program's own recovery: the page that was
// showing comes back and answers commands; a process that keeps dying is not restarted in a
// loop.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "src/web_process_recovery.h"
#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

using ::testing::HasSubstr;

// The engine's page processes that this program started (those of every open view).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: comm is cut to 15 characters.
    size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state != 'Z')
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

TEST(WebProcess, KilledMainPageComesBackAndRepeatedEndsShowTheCrashPage) {
  Shell& s = *running_shell();
  Recorder& rec = s.rec;
  // The application address: a page of the test's own origin, whose calls are granted.
  const std::string address = "zorvane://localhost/index.html";

  auto recovery = std::make_shared<nimbra::WebProcessRecovery>(nimbra::url::parse(address).value());
  WindowOptions options;
  options.label = "main";
  options.url = LocalUrl{"/index.html"};
  options.title = "Web process test";
  options.inner_size = Size{800, 600};
  options.page_load_handler = [&rec, recovery](Window&, const Url& url, PageLoadStage stage) {
    bool crash_page = recovery->is_crash_page_load(url, stage);
    rec.add(crash_page ? "crash-page-load" : "app-load",
            stage == PageLoadStage::Started ? "started" : "finished");
  };
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  s.on_main([&] {
    set_web_process_end_handler(
        s.app, [&rec, recovery, w](const WindowRef& window, WebProcessEnd reason) {
          if (window != w) return;  // a view of another test
          rec.add("ended", reason == WebProcessEnd::Crashed ? "crashed" : "other");
          recovery->on_ended(window->app(), window, reason);
        });
  });
  // The application's page is shown and answers a command, at `at`.
  auto loaded = [&](size_t count, const std::string& at) {
    return eventually([&] { return rec.all("app-load").size() >= 2 * count; }, 15s) &&
           s.ask(w, "location.href", 5s) == Json(at);
  };
  ASSERT_TRUE(loaded(1, address));
  // The site moves to the page the user writes on by itself, as a webmail does.
  const std::string draft = address + "?draft=7";
  s.eval(w, "history.pushState(null, '', '?draft=7')");
  ASSERT_TRUE(eventually([&] { return s.ask(w, "location.href", 5s) == Json(draft); }));

  // Each kill: the process is gone, the page that was showing is loaded again and answers.
  for (size_t kill_number = 1; kill_number <= 2; ++kill_number) {
    std::vector<pid_t> victims = web_processes();
    ASSERT_FALSE(victims.empty());
    ::testing::internal::CaptureStderr();
    auto killed = Clock::now();
    for (pid_t pid : victims) kill(pid, SIGKILL);
    ASSERT_TRUE(loaded(1 + kill_number, draft)) << "after kill " << kill_number;
    auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::string err = ::testing::internal::GetCapturedStderr();
    // No bound on the time, which is the machine's (a loaded one takes seconds): printed.
    std::printf("kill %zu: the page answered again after %lld ms\n", kill_number,
                static_cast<long long>(back.count()));
    EXPECT_THAT(err,
                HasSubstr("setup: the web process of window main crashed; loading it again\n"));
    EXPECT_EQ(rec.all("app-load").back(), "finished");
  }
  EXPECT_EQ(rec.all("ended").size(), 2u);

  // The third end within a minute: the crash page, not the application, and its calls are
  // refused (its origin is opaque).
  std::vector<pid_t> victims = web_processes();
  ASSERT_FALSE(victims.empty());
  ::testing::internal::CaptureStderr();
  for (pid_t pid : victims) kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return rec.all("crash-page-load").size() == 2; }, 10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("setup: the web process of window main crashed (3 times within a "
                             "minute); not loading it again until asked\n"));
  EXPECT_EQ(rec.all("crash-page-load"), (std::vector<Json>{"started", "finished"}));
  s.eval(w, "window.__report && __report('from-crash-page', location.href)");
  if (const char* dir = std::getenv("NIMBRA_GTK_SCREENSHOTS"))
    sh("import -window root " + quoted(std::string(dir) + "/crash-page.png") + " 2>/dev/null");

  // Its one link loads that page again.
  s.eval(w, "document.getElementById('try-again').click()");
  ASSERT_TRUE(loaded(4, draft));
  EXPECT_TRUE(rec.all("report:from-crash-page").empty());
  EXPECT_EQ(rec.all("crash-page-load").size(), 2u);

  s.on_main([&] { set_web_process_end_handler(s.app, nullptr); });
  s.close(w);
}

}  // namespace
}  // namespace zorvane::gtk_test
