/*
 * Checks how events reach native listeners and pages. Deep links handed to the running app, or
 * given on the command line, arrive as one parsed JSON array that also feeds get_current. A page
 * hears an event only while its window shows the local origin. Native listeners run on the main
 * thread in registration order, and bad event names are refused from both the native and the page
 * side. Page delivery is checked by comparing a window's last recorded script with the text that
 * the helper builds.
 */
#include <gtest/gtest.h>

#include <future>

#include "components_fixture.h"
#include "zorvane/backend_internal.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

// The script an event sends to a page of the local origin.
std::string delivered_to_local_page(std::string_view event, const Json& payload) {
  // The expected script is page_event_script's output with an origin test spliced in. After the
  // API presence guard, it inserts a check that the page's protocol and host equal the local
  // origin. It expects the script to begin with that guard.
  const std::string script = page_event_script(event, payload);
  const std::string api = "window.__ZORVANE__&&";
  EXPECT_TRUE(script.starts_with(api));
  return api + "location.protocol+'//'+location.host===\"zorvane://localhost\"&&" +
         script.substr(api.size());
}

TEST(EventsDeepLink, HandedOverLinksArriveParsedAsOneJsonArray) {
  headless::HeadlessDriver driver;
  std::vector<std::string> payloads;
  auto app = testing::start_app(driver, {"plugin:deep-link|get_current", "plugin:event|listen"},
                                {deep_link_component()}, [&](const AppHandle& app) {
                                  register_deep_link_listener(
                                      app, [&](std::string_view p) { payloads.emplace_back(p); });
                                });
  ASSERT_TRUE(app);
  // Before any link has arrived, get_current answers with a null Json.
  EXPECT_EQ(driver.invoke("main", "plugin:deep-link|get_current").value, Json());

  // What a second instance forwards: its command line, options and files included.
  driver.open_links({"MAILTO:Ann@Example.com?subject=Hi there", "--new-window",
                     "nimbra://oauth-complete", "/home/ann/file.txt"});
  driver.open_links({"--only-options"});  // no link at all: no event
  ASSERT_TRUE(driver.drain());
  // Options and the file path are dropped. The mailto scheme is lower-cased while the rest keeps
  // its case, and the space in the query becomes %20. The options-only call adds no event, so
  // exactly one payload is expected.
  const std::string expected =
      R"(["mailto:Ann@Example.com?subject=Hi%20there","nimbra://oauth-complete"])";
  EXPECT_EQ(payloads, std::vector<std::string>{expected});
  EXPECT_EQ(driver.invoke("main", "plugin:deep-link|get_current").value, Json::parse(expected));
  // The page's listeners get the same event.
  auto scripts = driver.scripts("main");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), delivered_to_local_page(kDeepLinkEvent, Json::parse(expected)));
}

// The access rule for the listen command decides, from the address each window shows when
// the event goes out; the page checks that address again itself.
TEST(Events, PageListenersHearOnlyWherePagesMayListen) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {"plugin:event|emit", "plugin:event|listen"}, {},
                                [&](const AppHandle& app) {
                                  // This window's label is not named by the grants, so it must
                                  // never receive the event.
                                  WindowOptions other;
                                  other.label = "oauth";  // a label the grants do not name
                                  ASSERT_TRUE(open_window(app, std::move(other)).ok());
                                });
  ASSERT_TRUE(app);
  // The helper returns main's newest script if one was added, plus the marker "oauth" if that
  // window got any script. An empty result therefore means neither window heard the event.
  const auto emitted_to = [&](const Json& payload) {
    const size_t main_before = driver.scripts("main").size();
    const size_t oauth_before = driver.scripts("oauth").size();
    EXPECT_TRUE(emit_event(app, "ledger:changed", payload).ok());
    EXPECT_TRUE(driver.drain());
    std::vector<std::string> got;
    if (driver.scripts("main").size() > main_before) got.push_back(driver.scripts("main").back());
    if (driver.scripts("oauth").size() > oauth_before) got.push_back("oauth");
    return got;
  };
  EXPECT_EQ(emitted_to(1), std::vector{delivered_to_local_page("ledger:changed", 1)});
  // The same window on an outside page, and back on the local origin.
  ASSERT_TRUE(driver.navigate("main", "https://accounts.example.com/signin"));
  // The window label is unchanged, yet nothing is delivered while an outside page is shown.
  EXPECT_EQ(emitted_to(2), std::vector<std::string>{});
  // Navigating back restores delivery, which shows the check is made at each emit.
  ASSERT_TRUE(driver.navigate("main", "zorvane://localhost/index.html"));
  EXPECT_EQ(emitted_to(3), std::vector{delivered_to_local_page("ledger:changed", 3)});
}

// Only argv entries that parse as addresses with a scheme are kept, in their order, so flags and
// paths are dropped. When no entry parses, the result is nullopt rather than an empty list.
TEST(EventsDeepLink, LaunchLinksAreTheParsedLinksOfTheCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> urls;
  };
  const Case cases[] = {
      {{"--flag", "mailto:a@b.c", "/tmp/x", "nimbra://Host/Path"},
       std::vector<std::string>{"mailto:a@b.c", "nimbra://Host/Path"}},
      {{"--flag", "relative/path"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh driver because launch links must be set before the app starts.
    headless::HeadlessDriver driver;
    driver.set_launch_links(c.argv);
    auto app =
        testing::start_app(driver, {"plugin:deep-link|get_current"}, {deep_link_component()});
    ASSERT_TRUE(app);
    auto urls = get_launch_urls(app);
    ASSERT_TRUE(urls.ok());
    std::optional<std::vector<std::string>> texts;
    // A nullopt from get_launch_urls stays nullopt here, which keeps "no links" distinct from an
    // empty list.
    if (*urls) {
      texts.emplace();
      for (const auto& url : **urls) texts->push_back(url.href());
    }
    EXPECT_EQ(texts, c.urls);
    // The component's get_current starts with them too.
    EXPECT_EQ(driver.invoke("main", "plugin:deep-link|get_current").value,
              c.urls ? Json(*c.urls) : Json());
  }
}

TEST(Events, NativeListenersRunOnTheMainThreadInOrder) {
  headless::HeadlessDriver driver;
  std::vector<std::string> heard;
  auto app = testing::start_app(
      driver, {"plugin:event|emit", "plugin:event|listen"}, {}, [&](const AppHandle& app) {
        for (const char* who : {"first", "second"}) {
          // app and who are captured by value because the listener runs after this loop, when the
          // loop variable no longer exists.
          listen_event(app, "ledger:changed", [&, app, who](std::string_view p) {
            EXPECT_TRUE(is_main_thread(app));
            heard.push_back(std::string(who) + " " + std::string(p));
          });
        }
        // A listener on another name must never run, so "other" must not show up in heard.
        listen_event(app, "other", [&](std::string_view) { heard.push_back("other"); });
      });
  ASSERT_TRUE(app);
  // From a worker, and from the page.
  ASSERT_TRUE(std::async(std::launch::async,
                         [&] {
                           return emit_event(app, "ledger:changed", Json{{"id", 7}});
                         })
                  .get()
                  .ok());
  auto emitted = driver.invoke("main", "plugin:event|emit",
                               {{"event", "ledger:changed"}, {"payload", "from page"}});
  EXPECT_TRUE(emitted.resolved()) << emitted.error();
  ASSERT_TRUE(driver.drain());
  // The payload reaches listeners as serialized JSON text: the object gives {"id":7}, and the
  // string gives a quoted "from page".
  EXPECT_EQ(heard, (std::vector<std::string>{"first {\"id\":7}", "second {\"id\":7}",
                                             "first \"from page\"", "second \"from page\""}));

  // Names that could not be events are refused, from both sides.
  const std::string refusal =
      "invalid event name `a b`: use letters, digits, '-', '/', ':' and '_'";
  // emit_event and the listen command must give the same refusal text for the same bad name.
  auto bad = emit_event(app, "a b", Json());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), refusal);
  EXPECT_EQ(
      driver.invoke("main", "plugin:event|listen", {{"event", "a b"}, {"handler", 1}}).error(),
      refusal);
  // A valid listen answers with the handler number it was given.
  EXPECT_EQ(driver.invoke("main", "plugin:event|listen", {{"event", "ok"}, {"handler", 4}}).value,
            Json(4));
}

}  // namespace
}  // namespace zorvane
