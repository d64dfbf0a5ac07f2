// Page loads in the real engine as the main window meets them: a page shown again from the
// history cache, a link answered without content, and a page that cannot be reached. The
// window runs the program's own title-bar script after every finished load, as the main
// window does; what the page then holds is read back through a page server of the test's own
// on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/offline_recovery.h"
#include "src/page-scripts/page_scripts.h"
#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

using ::testing::HasSubstr;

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

// Whether something takes connections on the port of 127.0.0.1.
bool listens(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return connected;
}

// What the offline page shows, sent to `reports` (the site itself is down), tagged `tag`.
std::string offline_report_script(const RouteServer& reports, const std::string& tag) {
  return "fetch('" + reports.origin() + "/report?' + encodeURIComponent(JSON.stringify({ tag: '" +
         tag +
         "', href: location.href, heading: document.querySelector('h1').textContent,"
         " text: document.querySelector('main').textContent,"
         " tryAgain: (document.getElementById('try-again') || {}).href || null,"
         " titlebars: document.querySelectorAll('#electron-titlebar').length })),"
         " { mode: 'no-cors' })";
}

TEST(PageLoad, AnUnreachablePageShowsWhyAndComesBackByItselfButNoBadCertificateDoes) {
  Shell& s = *running_shell();
  RouteServer reports({});
  std::string titlebar(nimbra::page_scripts::titlebar);
  size_t import = titlebar.find("@import url('https://");
  ASSERT_NE(import, std::string::npos);
  titlebar.replace(import, titlebar.find("/css2", import) - import,
                   "@import url('" + reports.origin());

  // The site: down (nothing listens on its port) when the window opens.
  const int port = closed_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/app/";
  std::atomic<bool> answering{true};
  auto site_page = [&](const HttpRequest&) {
    if (!answering) return std::string();  // the connection ends unanswered
    return http_answer("200 OK", "Content-Type: text/html; charset=utf-8\r\n",
                       "<!doctype html><title>App</title><p>The application</p>");
  };

  Recorder& rec = s.rec;
  auto offline = std::make_shared<nimbra::OfflineRecovery>();
  WindowOptions options;
  options.label = "main";
  options.url = WebUrl{nimbra::url::parse(address).value()};
  options.title = "Offline test";
  options.inner_size = Size{800, 600};
  options.page_load_handler = [&rec, offline, titlebar](Window& window, const Url& url,
                                                        PageLoadStage stage) {
    const bool own = offline->is_offline_page_load(url, stage);
    const bool finished = stage == PageLoadStage::Finished;
    rec.add(own ? "offline-load" : "app-load",
            Json{{"url", url.href()}, {"stage", finished ? "finished" : "started"}});
    if (finished) (void)run_page_script(find_window(window.app(), window.label()), titlebar);
  };
  options.load_failure_handler = [&rec, offline](Window& window, const Url& url,
                                                 const LoadFailure& failure) {
    rec.add("failure", Json{{"kind", static_cast<int>(failure.kind)},
                            {"url", url.href()},
                            {"text", failure.engine_text}});
    auto app = window.app();
    return app && offline->on_load_failed(app, url, failure);
  };
  auto count = [&](const std::string& kind, const std::string& stage) {
    int n = 0;
    for (const Json& load : rec.all(kind)) n += load["stage"] == stage;
    return n;
  };
  auto report = [&](const WindowRef& w, const std::string& tag) {
    s.eval(w, offline_report_script(reports, tag));
    return reports.rec.wait("report", 10s, [&](const Json& v) { return v["tag"] == tag; });
  };
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);

  // Refused: the program's own page, with the engine's reason in plain words and the title
  // bar as after any load, in place of the engine's one line.
  ASSERT_TRUE(eventually([&] { return count("offline-load", "finished") == 1; }, 15s));
  auto shown = report(w, "refused");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["href"], "about:blank");
  EXPECT_EQ((*shown)["heading"], "Nimbra cannot reach 127.0.0.1");
  EXPECT_THAT((*shown)["text"].get<std::string>(),
              HasSubstr("127.0.0.1 refused the connection. The site may be down or restarting."));
  EXPECT_THAT((*shown)["text"].get<std::string>(),
              HasSubstr("Could not connect to 127.0.0.1: Connection refused"));
  EXPECT_EQ((*shown)["tryAgain"], address);
  EXPECT_EQ((*shown)["titlebars"], 1);
  EXPECT_EQ(rec.all("failure").at(0)["kind"], static_cast<int>(LoadFailureKind::Refused));
  EXPECT_EQ(count("app-load", "started"), 0);
  screenshot("offline-page");

  // The site comes up: the next try, a few seconds on, brings the page without anyone asking.
  auto up = std::make_unique<LoopbackServer>(site_page, port);
  ASSERT_TRUE(eventually([&] { return count("app-load", "finished") == 1; }, 30s))
      << Json(rec.all("failure"));
  EXPECT_EQ(rec.all("app-load").back()["url"], address);

  // A connection that ends before the page came; Try again, once the site answers again.
  answering = false;
  s.eval(w, "location.reload()");
  ASSERT_TRUE(eventually([&] { return count("offline-load", "finished") >= 2; }, 15s));
  EXPECT_EQ(rec.all("failure").back()["kind"], static_cast<int>(LoadFailureKind::ConnectionLost));
  answering = true;
  s.eval(w, "document.getElementById('try-again').click()");
  ASSERT_TRUE(eventually([&] { return count("app-load", "finished") == 2; }, 15s));

  // A certificate that is not trusted: its page says why and offers no way past it; Control+R
  // asks again, under the same checks, and it is refused again.
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
     "-subj /CN=untrusted.example -keyout " +
     quoted(dir + "/tls.key") + " -out " + quoted(dir + "/tls.crt") + " 2>/dev/null");
  const int tls_port = closed_port();
  Child tls({"openssl", "s_server", "-quiet", "-www", "-accept",
             "127.0.0.1:" + std::to_string(tls_port), "-cert", dir + "/tls.crt", "-key",
             dir + "/tls.key"});
  ASSERT_TRUE(tls.started());
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls_port) + "/app/";
  ASSERT_TRUE(eventually([&] { return listens(tls_port); }, 15s));
  auto failures = [&] { return rec.all("failure").size(); };
  const size_t before = failures();
  s.on_main([&] { (void)load_window_url(w, WebUrl{nimbra::url::parse(secure).value()}); });
  ASSERT_TRUE(eventually([&] { return failures() > before; }, 15s));
  const Json certificate = rec.all("failure").back();
  EXPECT_EQ(certificate["kind"], static_cast<int>(LoadFailureKind::Certificate));
  EXPECT_EQ(certificate["url"], secure);
  ASSERT_TRUE(eventually([&] { return count("offline-load", "finished") >= 3; }, 15s));
  auto refused = report(w, "certificate");
  ASSERT_TRUE(refused);
  EXPECT_THAT((*refused)["text"].get<std::string>(),
              HasSubstr("The certificate 127.0.0.1 showed was not accepted: it is not signed by "
                        "an authority this computer trusts; it was made out for another site."));
  EXPECT_EQ((*refused)["tryAgain"], nullptr);
  screenshot("offline-page-certificate");
  const size_t shown_before = failures();
  sh("xdotool windowactivate --sync " + x_window("Offline test") +
     " key --clearmodifiers ctrl+r 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return failures() > shown_before; }, 15s));
  EXPECT_EQ(rec.all("failure").back()["kind"], static_cast<int>(LoadFailureKind::Certificate));
  EXPECT_EQ(count("app-load", "started"), 2);  // nothing of that site was ever shown
  s.close(w);
}

}  // namespace
}  // namespace zorvane::gtk_test
