// Page loads in the real engine as the main window meets them: a page shown again from the
// history cache and a link answered without content. The window runs the program's own
// title-bar script after every finished load, as the main window does; what the page then
// holds is read back through a page server of the test's own on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/page-scripts/page_scripts.h"
#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

// Answers GET requests by path (200 with the page, or 204 for "/nocontent"); a request to
// "/report?<JSON>" is recorded and answered 204. The font the title bar imports is asked
// here too, so that nothing leaves the machine.
class RouteServer {
 public:
  explicit RouteServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  std::string origin() const { return server_.origin(); }
  Recorder rec;  // "get": every path asked; "report": the JSON of every report

 private:
  static std::string decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  std::map<std::string, std::string> pages_;
  LoopbackServer server_{[this](const HttpRequest& request) {
    rec.add("get", request.path);
    std::string status = "204 No Content", body;
    if (request.path == "/report") {
      Json report =
          nimbra::parse_json(decoded(request.target.substr(request.target.find('?') + 1)));
      if (!report.is_discarded()) rec.add("report", report);
    } else if (auto it = pages_.find(request.path); it != pages_.end()) {
      status = "200 OK";
      body = it->second;
    }
    return http_answer(status, "Content-Type: text/html; charset=utf-8\r\n", body);
  }};
};

std::string page(const std::string& name) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + name +
         "</title></head><body><p>" + name +
         "</p><a id=empty href='/nocontent'>nothing</a><script>"
         "window.__shown = 0;"
         "addEventListener('pageshow', function (e) { if (e.persisted) window.__shown++; });"
         "</script></body></html>";
}

// What the page's chrome looks like, sent to the server as a report tagged `tag`.
std::string report_script(const std::string& tag) {
  return "fetch('/report?' + encodeURIComponent(JSON.stringify({ tag: '" + tag +
         "', page: document.title, restored: window.__shown,"
         " titlebars: document.querySelectorAll('#electron-titlebar').length,"
         " bars: [].map.call(document.querySelectorAll('#nimbra-loading-bar'),"
         " function (b) { return b.className; }) })))";
}

TEST(PageLoad, BackAndANoContentLinkLeaveOneIdleLoadingBar) {
  Shell& s = *running_shell();
  RouteServer server({{"/a", page("Page A")}, {"/b", page("Page B")}});
  // The program's title-bar script, its font asked of the test's server.
  std::string titlebar(nimbra::page_scripts::titlebar);
  size_t import = titlebar.find("@import url('https://");
  ASSERT_NE(import, std::string::npos);
  size_t css2 = titlebar.find("/css2", import);
  titlebar.replace(import, css2 - import, "@import url('" + server.origin());

  Recorder& rec = s.rec;
  WindowOptions options;
  options.label = "loads";
  options.url = WebUrl{nimbra::url::parse(server.origin() + "/a").value()};
  options.title = "Page load test";
  options.inner_size = Size{800, 600};
  options.page_load_handler = [&rec, titlebar](Window& window, const Url& url,
                                               PageLoadStage stage) {
    bool finished = stage == PageLoadStage::Finished;
    rec.add("loads", Json{{"path", url.path()}, {"stage", finished ? "finished" : "started"}});
    if (finished) (void)run_page_script(find_window(window.app(), window.label()), titlebar);
  };
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  auto finished = [&](const std::string& path) {
    int count = 0;
    for (const Json& load : rec.all("loads"))
      count += load["path"] == path && load["stage"] == "finished";
    return count;
  };
  ASSERT_TRUE(eventually([&] { return finished("/a") == 1; }, 15s));

  auto report = [&](const std::string& tag) {
    s.eval(w, report_script(tag));
    return server.rec.wait("report", 10s, [&](const Json& v) { return v["tag"] == tag; });
  };
  // On leaving, the bar shows; the page shown again from the history cache gets the title-bar
  // script again after its finished load, and no load event.
  s.eval(w, "location.href = '/b'");
  ASSERT_TRUE(eventually([&] { return finished("/b") == 1; }, 15s));
  s.eval(w, "history.back()");
  ASSERT_TRUE(eventually([&] { return finished("/a") == 2; }, 15s)) << Json(rec.all("loads"));
  auto back = report("back");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Json{{"tag", "back"},
                         {"page", "Page A"},
                         {"restored", 1},
                         {"titlebars", 1},
                         {"bars", Json::array({""})}}));

  // A link answered with 204: the navigation never commits and the page stays.
  s.eval(w, "document.getElementById('empty').click()");
  ASSERT_TRUE(server.rec.wait("get", 10s, [](const Json& v) { return v == "/nocontent"; }));
  std::this_thread::sleep_for(500ms);
  auto after = report("no-content");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (Json{{"tag", "no-content"},
                          {"page", "Page A"},
                          {"restored", 1},
                          {"titlebars", 1},
                          {"bars", Json::array({""})}}));
  EXPECT_EQ(finished("/a"), 2);
  EXPECT_EQ(finished("/nocontent"), 0);
  s.close(w);
}

}  // namespace
}  // namespace zorvane::gtk_test
