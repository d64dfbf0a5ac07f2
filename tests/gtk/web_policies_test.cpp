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

#include "tests/gtk/gtk_widgets.h"
#include "tests/gtk/policies_fixture.h"
#include "zorvane/gtk/download_name.h"

namespace zorvane::gtk_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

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

class WebPolicies : public PolicyFixture {
 protected:
  static void SetUpTestSuite() {
    set_up_suite({
        {"/frame", {kHtml, kGreedyFrame}},
        {"/attachment",
         {"Content-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"report 1.zip\"\r\n",
          kAttachmentBytes}},
    });
  }
};

TEST_F(WebPolicies, OnlyWebMailAndPhoneAddressesReachTheOpenerWithinTheWindowsBudget) {
  // Script evaluated from outside: the engine marks it as a gesture, but no key or button of
  // the user's came before it, so each address takes from the window's three a minute.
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

  // A frame of the page that goes for the opener on its own, three times: the minute's
  // openings are spent, so nothing.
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
    reopen_main();  // each with the window's whole budget
    const auto before = folder_names(downloads());
    s_->eval(window_, c.script);
    std::string panel = other_active_window(xid_, 10s);
    ASSERT_FALSE(panel.empty()) << c.what << ": no save panel";
    ASSERT_TRUE(wait_for_file_chooser(*s_)) << c.what;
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
