#pragma once
// The program's main window on the real engine with the program's own handlers, a stand-in
// system opener (an xdg-open first on PATH that writes down what it is given) and a server
// on 127.0.0.1 whose pages stand for outside origins. The test's local page and that server
// stand in for the maker's own pages; every other address meets the program's rule as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/policies.h"
#include "tests/gtk/gtk_harness.h"
#include "tests/stand_in_opener.h"

namespace zorvane::gtk_test {

namespace fs = std::filesystem;

inline fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path("/tmp");
}
inline fs::path downloads() {
  return env_path("HOME") / "Downloads";
}

// GLib knows no Downloads folder without the user-dirs file, and the backend looks the
// folders up when it is made, before any test runs: the file is written before main().
inline const bool kUserDirs = [] {
  if (!std::getenv("HOME") || !std::getenv("XDG_CONFIG_HOME")) return false;
  fs::create_directories(downloads());
  fs::create_directories(env_path("XDG_CONFIG_HOME"));
  std::ofstream(env_path("XDG_CONFIG_HOME") / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  return true;
}();

inline std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

inline void type_keys(const std::string& xid, const std::string& keys) {
  sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool key --delay 60 " + keys);
}

// A real click of the user's at (x, y) of the window.
inline void click(const std::string& xid, int x, int y) {
  sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool mousemove --window " +
     xid + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The window with the keyboard focus once it is not `not_this` ("" when none comes).
inline std::string other_active_window(const std::string& not_this,
                                       std::chrono::milliseconds wait) {
  std::string active;
  eventually(
      [&] {
        active = sh("xdotool getactivewindow");
        return !active.empty() && active != not_this;
      },
      wait);
  return active == not_this ? std::string() : active;
}

// The process's windows on screen (the shell's, dialogs, any the engine made).
inline size_t shown_windows() {
  std::string list =
      sh("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null");
  return list.empty() ? 0 : static_cast<size_t>(std::count(list.begin(), list.end(), '\n') + 1);
}

// A server on 127.0.0.1 with a page per target (path and query), each with its own headers.
class Server {
 public:
  struct Page {
    std::string headers;  // "Name: value\r\n" lines
    std::string body;
  };
  explicit Server(std::map<std::string, Page> pages) : pages_(std::move(pages)) {}
  std::string origin() const { return server_.origin(); }
  // How many times `target` has been answered.
  size_t served(const std::string& target) const {
    std::lock_guard lock(mutex_);
    auto it = served_.find(target);
    return it == served_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, Page> pages_;
  mutable std::mutex mutex_;
  std::map<std::string, size_t> served_;
  LoopbackServer server_{[this](const HttpRequest& request) {
    {
      std::lock_guard lock(mutex_);
      ++served_[request.target];
    }
    auto it = pages_.find(request.target);
    return it == pages_.end() ? http_answer("404 Not Found", "", "")
                              : http_answer("200 OK", it->second.headers, it->second.body);
  }};
};

inline const std::string kHtml = "Content-Type: text/html; charset=utf-8\r\n";

class PolicyFixture : public ::testing::Test {
 protected:
  // The subclass's suite starts with its server's pages.
  static void set_up_suite(std::map<std::string, Server::Page> pages) {
    ASSERT_TRUE(kUserDirs);
    opened_log_ = new fs::path(env_path("TMPDIR") / "opened.log");
    opener_ = new nimbra::testing::StandInOpener(
        env_path("TMPDIR") / "standin-bin", nimbra::testing::records_argument_in(*opened_log_));
    server_ = new Server(std::move(pages));
  }
  static void TearDownTestSuite() {
    delete opener_;
    delete server_;
    delete opened_log_;
  }

  void SetUp() override {
    s_ = running_shell();
    ASSERT_TRUE(s_);
    std::error_code ignored;
    fs::remove(*opened_log_, ignored);
    s_->rec.clear();
    show_local_main();
  }
  void TearDown() override { close_main(); }

  // The main window on the test's local page, loaded and on screen.
  void show_local_main() {
    window_ = open_main(LocalUrl{"/index.html"}, "Policies test");
    ASSERT_TRUE(window_);
    ASSERT_TRUE(s_->ask(window_, "document.readyState === 'complete'"));
    xid_ = x_window("Policies test");
    ASSERT_FALSE(xid_.empty());
  }

  // The program's main window on `url`; what its handlers see is recorded as "nav",
  // "new-window" and "load".
  WindowRef open_main(WindowUrl url, const std::string& title, bool plain_http = false) {
    WindowOptions options;
    options.label = "main";
    options.url = std::move(url);
    options.title = title;
    options.inner_size = Size{800, 600};
    Shell* s = s_;
    const std::string server = server_->origin();
    auto upgrades = std::make_shared<nimbra::HttpsUpgrades>();
    options.navigation_handler = [s, server, plain_http, upgrades, also = also_allowed_](
                                     const Url& url, const NavigationInfo& info) {
      s->rec.add("nav", Json{{"url", url.href()},
                             {"main_frame", info.main_frame},
                             {"gesture", info.user_gesture}});
      const std::string href = url.href();
      const bool local = url.scheme() == "zorvane" && url.host() == "localhost";
      if (local || href.starts_with(server + "/") ||
          std::any_of(also.begin(), also.end(),
                      [&](const std::string& origin) { return href.starts_with(origin + "/"); }))
        return NavigationDecision::Allow;
      // Blobs of the test's pages stand in for the maker's own (whose rule the unit test
      // shows).
      if (url.scheme() == "blob" && (href.starts_with("blob:zorvane://localhost/") ||
                                     href.starts_with("blob:" + server + "/")))
        return NavigationDecision::Download;
      return nimbra::on_main_navigation(s->app, url, info, plain_http, *upgrades);
    };
    options.new_window_handler = [s](const Url& url, const NewWindowFeatures& features) {
      s->rec.add("new-window", url.href());
      return nimbra::on_main_new_window(s->app, url, features);
    };
    options.page_load_handler = [s](Window&, const Url& url, PageLoadStage stage) {
      s->rec.add("load", Json{{"url", url.href()},
                              {"stage", stage == PageLoadStage::Started ? "started" : "finished"}});
    };
    return s_->open(std::move(options));
  }
  void close_main() {
    if (window_) s_->close(window_);
    eventually([&] { return !find_window(s_->app, "main"); });
    window_ = nullptr;
  }
  // A fresh main window (and with it a fresh opening budget).
  void reopen_main() {
    close_main();
    s_->rec.clear();
    show_local_main();
  }

  // What the stand-in opener has been given; waits until `expected` lines are there.
  static std::vector<std::string> opened(size_t expected, std::chrono::milliseconds wait = 5s) {
    std::vector<std::string> lines;
    eventually(
        [&] {
          lines = nimbra::testing::lines_of(*opened_log_);
          return lines.size() >= expected;
        },
        wait);
    return lines;
  }
  // Waits for the navigation request of `url` and answers what the engine told of it.
  std::optional<Json> navigation(const std::string& url) {
    return s_->rec.wait("nav", 10s, [&](const Json& v) { return v.value("url", "") == url; });
  }
  std::string location() { return s_->ask(window_, "location.href").value_or(Json()).dump(); }

  Shell* s_ = nullptr;
  WindowRef window_;
  std::string xid_;
  static inline Server* server_ = nullptr;
  // Origins beside the server's that stand for the maker's (a subclass's own servers).
  static inline std::vector<std::string> also_allowed_;
  static inline nimbra::testing::StandInOpener* opener_ = nullptr;
  static inline fs::path* opened_log_ = nullptr;
};

}  // namespace zorvane::gtk_test
