// The main window's web-view policies on the real engine: which addresses reach the system
// opener (a stand-in xdg-open first on PATH records them), windows a script opens by itself,
// and the engine's own downloads, which must meet the save panel. The window carries the
// program's own handlers; the test's pages (the local page and a server on 127.0.0.1) stand
// in for the maker's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "src/policies.h"
#include "tests/gtk/gtk_harness.h"
#include "zorvane/gtk/download_name.h"

namespace zorvane::gtk_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path("/tmp");
}
fs::path downloads() {
  return env_path("HOME") / "Downloads";
}

// GLib knows no Downloads folder without the user-dirs file, and the backend looks the
// folders up when it is made, before any test runs: the file is written before main().
const bool kUserDirs = [] {
  if (!std::getenv("HOME") || !std::getenv("XDG_CONFIG_HOME")) return false;
  fs::create_directories(downloads());
  fs::create_directories(env_path("XDG_CONFIG_HOME"));
  std::ofstream(env_path("XDG_CONFIG_HOME") / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  return true;
}();

std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

void type_keys(const std::string& xid, const std::string& keys) {
  sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool key --delay 60 " + keys);
}

// The window with the keyboard focus once it is not `not_this` ("" when none comes).
std::string other_active_window(const std::string& not_this, std::chrono::milliseconds wait) {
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
size_t shown_windows() {
  std::string list =
      sh("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null");
  return list.empty() ? 0 : static_cast<size_t>(std::count(list.begin(), list.end(), '\n') + 1);
}

// A server on 127.0.0.1 with a page per path, each with its own headers.
class Server {
 public:
  struct Page {
    std::string headers;  // "Name: value\r\n" lines
    std::string body;
  };
  explicit Server(std::map<std::string, Page> pages) : pages_(std::move(pages)) {}
  std::string origin() const { return server_.origin(); }

 private:
  std::map<std::string, Page> pages_;
  LoopbackServer server_{[this](const HttpRequest& request) {
    auto it = pages_.find(request.target);
    return it == pages_.end() ? http_answer("404 Not Found", "", "")
                              : http_answer("200 OK", it->second.headers, it->second.body);
  }};
};

// Bytes no text conversion leaves alone.
const std::string kExportBytes = std::string("id;name\r\n1;h\xc3\xa9llo\n\0\xff\x01", 19);
const std::string kAttachmentBytes = std::string("PK\x03\x04 attachment \0 bytes", 24);

// The page's frame: on load, with no user near it, it tries the opener itself.
constexpr const char* kGreedyFrame = R"html(<!doctype html><meta charset="utf-8">
<script>
['https://example.com/frame-by-itself', 'mailto:frame@example.com', 'tel:+15550100']
  .forEach(function (u, i) { setTimeout(function () { location.href = u; }, i * 150); });
setTimeout(function () { parent.postMessage({ report: ['frame-done', true] }, '*'); }, 600);
</script>)html";

// The program's main window on the test's local page, with the program's own handlers.
class WebPolicies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kUserDirs);
    // The stand-in opener, first on PATH: it only writes down what it was given.
    fs::path bin = env_path("TMPDIR") / "standin-bin";
    fs::create_directories(bin);
    opened_log_ = new fs::path(env_path("TMPDIR") / "opened.log");
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << quoted(opened_log_->string()) << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    old_path_ = new std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", (bin.string() + ":" + *old_path_).c_str(), 1);
    server_ = new Server({
        {"/frame", {"Content-Type: text/html; charset=utf-8\r\n", kGreedyFrame}},
        {"/attachment",
         {"Content-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"report 1.zip\"\r\n",
          kAttachmentBytes}},
    });
  }
  static void TearDownTestSuite() {
    setenv("PATH", old_path_->c_str(), 1);
    delete server_;
    delete old_path_;
    delete opened_log_;
  }

  void SetUp() override {
    s_ = running_shell();
    ASSERT_TRUE(s_);
    std::error_code ignored;
    fs::remove(*opened_log_, ignored);
    s_->rec.clear();
    WindowOptions options;
    options.label = "main";
    options.url = LocalUrl{"/index.html"};
    options.title = "Policies test";
    options.inner_size = Size{800, 600};
    Shell* s = s_;
    const std::string server = server_->origin();
    options.navigation_handler = [s, server](const Url& url, const NavigationInfo& info) {
      s->rec.add("nav", Json{{"url", url.href()},
                             {"main_frame", info.main_frame},
                             {"gesture", info.user_gesture}});
      const std::string href = url.href();
      const bool local = url.scheme() == "zorvane" && url.host() == "localhost";
      if (local || href.starts_with(server + "/")) return NavigationDecision::Allow;
      // Blobs of the test's pages stand in for the maker's own (whose rule the unit test
      // shows); every other address meets the program's rule as it is.
      if (url.scheme() == "blob" && (href.starts_with("blob:zorvane://localhost/") ||
                                     href.starts_with("blob:" + server + "/")))
        return NavigationDecision::Download;
      return nimbra::on_main_navigation(s->app, url, info);
    };
    options.new_window_handler = [s](const Url& url, const NewWindowFeatures& features) {
      s->rec.add("new-window", url.href());
      return nimbra::on_main_new_window(s->app, url, features);
    };
    window_ = s_->open(std::move(options));
    ASSERT_TRUE(window_);
    ASSERT_TRUE(s_->ask(window_, "document.readyState === 'complete'"));
    xid_ = x_window("Policies test");
    ASSERT_FALSE(xid_.empty());
  }
  void TearDown() override {
    if (window_) s_->close(window_);
    eventually([&] { return !find_window(s_->app, "main"); });
  }

  // What the stand-in opener has been given; waits until `expected` lines are there.
  static std::vector<std::string> opened(size_t expected, std::chrono::milliseconds wait = 5s) {
    std::vector<std::string> lines;
    eventually(
        [&] {
          lines.clear();
          std::ifstream in(*opened_log_);
          for (std::string line; std::getline(in, line);) lines.push_back(line);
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
  static inline std::string* old_path_ = nullptr;
  static inline fs::path* opened_log_ = nullptr;
};

TEST_F(WebPolicies, OnlyWebMailAndPhoneAddressesReachTheOpenerAndFramesNeedTheUser) {
  // Script evaluated from outside counts as the user's doing: each address is followed as a
  // click on a link would be.
  const std::vector<std::string> refused = {
      "smb://files.example.com/share",  "sftp://host.example.com/",
      "ssh://host.example.com/",        "view-source:https://example.com/",
      "x-terminal-emulator:-e%20sh",    "zorvane-ipc://localhost/plugin:opener%7Copen",
      "nimbra://oauth-complete?code=1",
  };
  const std::vector<std::string> handed = {"https://example.com/clicked?a=1",
                                           "mailto:someone@example.com", "tel:+15550100"};
  for (const auto& list : {refused, handed})
    for (const std::string& url : list) {
      s_->eval(window_, "location.href = " + Json(url).dump() + ";");
      auto nav = navigation(url);
      ASSERT_TRUE(nav) << url;
      EXPECT_TRUE(nav->value("gesture", false)) << url;
    }
  // Each opener runs as a process of its own: they may log in any order.
  EXPECT_THAT(opened(3), UnorderedElementsAreArray(handed));

  // A frame of the page that goes for the opener on its own, three times: nothing.
  s_->eval(window_, "var f = document.createElement('iframe'); f.src = " +
                        Json(server_->origin() + "/frame").dump() +
                        "; document.body.appendChild(f);");
  ASSERT_TRUE(s_->rec.wait("report:frame-done"));
  for (const char* url :
       {"https://example.com/frame-by-itself", "mailto:frame@example.com", "tel:+15550100"}) {
    auto nav = s_->rec.wait("nav", 5s, [&](const Json& v) {
      return v.value("url", "") == url && !v.value("gesture", true);
    });
    ASSERT_TRUE(nav) << url;
    EXPECT_FALSE(nav->value("main_frame", true)) << url;
  }
  EXPECT_THAT(opened(4, 1s), UnorderedElementsAreArray(handed));
  EXPECT_EQ(location(), "\"zorvane://localhost/index.html\"");
}

TEST_F(WebPolicies, WindowsAScriptOpensByItselfReachTheHandlerAndNoWindowOpens) {
  const size_t before = shown_windows();
  s_->eval(window_,
           "window.addEventListener('nimbra:mailto', function (e) { __report('mailto', e.detail); "
           "});");
  // From timers of the page's own, past the time the engine lets a click's gesture carry
  // over: a navigation made the same way shows that no gesture is left.
  s_->eval(window_,
           "setTimeout(function () { location.href = 'smb://probe.example.com/'; }, 1500);"
           "setTimeout(function () { window.open('mailto:x@example.com'); }, 1600);"
           "setTimeout(function () { window.open('https://example.com/from-a-timer'); }, 1700);"
           "setTimeout(function () { window.open(URL.createObjectURL(new Blob(['b']))); }, "
           "1800);");
  auto probe = navigation("smb://probe.example.com/");
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->value("gesture", true));
  auto mailto = s_->rec.wait("report:mailto");
  ASSERT_TRUE(mailto);
  EXPECT_EQ(*mailto, Json("mailto:x@example.com"));
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/from-a-timer"});
  ASSERT_TRUE(s_->rec.wait(
      "new-window", 5s, [](const Json& v) { return v.get<std::string>().starts_with("blob:"); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s_->rec.all("new-window").size(), 3u);
  EXPECT_EQ(shown_windows(), before);
  EXPECT_EQ(opened(2, 1s).size(), 1u);  // the blob went nowhere
}

TEST_F(WebPolicies, EngineDownloadsGoThroughTheSavePanelOnly) {
  std::string bytes_js = "new Uint8Array([";
  for (unsigned char c : kExportBytes) bytes_js += std::to_string(c) + ",";
  bytes_js += "])";
  const std::string export_script =
      "setTimeout(function () { var a = document.createElement('a');"
      " a.href = URL.createObjectURL(new Blob([" +
      bytes_js +
      "])); a.download = 'export.csv'; document.body.appendChild(a); a.click(); a.remove(); "
      "}, 1500);";
  struct Case {
    const char* what;
    std::string script;  // evaluated in the main page
    std::string keys;    // answer to the save panel
    std::string saved;   // the file that appears in Downloads ("" none)
    std::string bytes;
  };
  const Case cases[] = {
      {"same-task blob export", export_script, "Return", "export.csv", kExportBytes},
      {"cancelled export", export_script, "Escape", "", ""},
      {"attachment response",
       "location.href = " + Json(server_->origin() + "/attachment").dump() + ";", "Return",
       "report 1.zip", kAttachmentBytes},
      {"blob navigation",
       "location.href = URL.createObjectURL(new Blob(['plain text'], {type: 'text/plain'}));",
       "ctrl+a n a v i g a t e d period t x t Return", "navigated.txt", "plain text"},
      {"data navigation", "location.href = 'data:text/csv,a%2Cb';", "Escape", "", ""},
  };
  for (const Case& c : cases) {
    const auto before = folder_names(downloads());
    s_->eval(window_, c.script);
    std::string panel = other_active_window(xid_, 10s);
    ASSERT_FALSE(panel.empty()) << c.what << ": no save panel";
    std::this_thread::sleep_for(500ms);  // the chooser fills itself in
    type_keys(panel, c.keys);
    ASSERT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == xid_; })) << c.what;
    if (c.saved.empty()) {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(folder_names(downloads()), before) << c.what;
    } else {
      const fs::path file = downloads() / c.saved;
      EXPECT_TRUE(eventually([&] { return fs::exists(file) && read_file(file) == c.bytes; }))
          << c.what;
      auto after = folder_names(downloads());
      after.erase(c.saved);
      EXPECT_EQ(after, before) << c.what << ": nothing else is written";
    }
    EXPECT_EQ(location(), "\"zorvane://localhost/index.html\"") << c.what;
  }
  EXPECT_THAT(opened(1, 1s), IsEmpty());
}

TEST(WebPoliciesNames, SuggestedNamesBecomeBareFileNames) {
  const struct {
    std::string suggested, bare;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../escaped-up.txt", "escaped-up.txt"},
      {"../.config/autostart/invoice.desktop", "invoice.desktop"},
      {"/etc/passwd", "passwd"},
      {"dir/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"...", "..."},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::bare_file_name(c.suggested), c.bare) << c.suggested;
}

}  // namespace
}  // namespace zorvane::gtk_test
