#include <gtest/gtest.h>

#include <future>

#include "components_fixture.h"
#include "zorvane/backend.h"
#include "zorvane/plugins.h"

namespace zorvane {
namespace {

TEST(EventsDeepLink, HandedOverLinksArriveParsedAsOneJsonArray) {
  headless::HeadlessBackend backend;
  std::vector<std::string> payloads;
  auto app = testing::start_app(
      backend, {"plugin:deep-link|get_current"}, {deep_link_plugin()}, [&](const AppHandle& app) {
        register_deep_link_listener(app, [&](std::string_view p) { payloads.emplace_back(p); });
      });
  ASSERT_TRUE(app);
  EXPECT_EQ(backend.invoke("main", "plugin:deep-link|get_current").value, Json());

  // What a second instance forwards: its command line, options and files included.
  backend.open_links({"MAILTO:Ann@Example.com?subject=Hi there", "--new-window",
                      "nimbra://oauth-complete", "/home/ann/file.txt"});
  backend.open_links({"--only-options"});  // no link at all: no event
  ASSERT_TRUE(backend.drain());
  const std::string expected =
      R"(["mailto:Ann@Example.com?subject=Hi%20there","nimbra://oauth-complete"])";
  EXPECT_EQ(payloads, std::vector<std::string>{expected});
  EXPECT_EQ(backend.invoke("main", "plugin:deep-link|get_current").value, Json::parse(expected));
  // The page's listeners get the same event.
  auto scripts = backend.scripts("main");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), page_event_script(kDeepLinkEvent, Json::parse(expected)));
}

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
    headless::HeadlessBackend backend;
    backend.set_launch_links(c.argv);
    auto app = testing::start_app(backend, {"plugin:deep-link|get_current"}, {deep_link_plugin()});
    ASSERT_TRUE(app);
    auto urls = get_launch_urls(app);
    ASSERT_TRUE(urls.ok());
    std::optional<std::vector<std::string>> texts;
    if (*urls) {
      texts.emplace();
      for (const auto& url : **urls) texts->push_back(url.href());
    }
    EXPECT_EQ(texts, c.urls);
    // The component's get_current starts with them too.
    EXPECT_EQ(backend.invoke("main", "plugin:deep-link|get_current").value,
              c.urls ? Json(*c.urls) : Json());
  }
}

TEST(Events, NativeListenersRunOnTheMainThreadInOrder) {
  headless::HeadlessBackend backend;
  std::vector<std::string> heard;
  auto app = testing::start_app(
      backend, {"plugin:event|emit", "plugin:event|listen"}, {}, [&](const AppHandle& app) {
        for (const char* who : {"first", "second"}) {
          listen_event(app, "ledger:changed", [&, app, who](std::string_view p) {
            EXPECT_TRUE(is_main_thread(app));
            heard.push_back(std::string(who) + " " + std::string(p));
          });
        }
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
  auto emitted = backend.invoke("main", "plugin:event|emit",
                                {{"event", "ledger:changed"}, {"payload", "from page"}});
  EXPECT_TRUE(emitted.resolved()) << emitted.error();
  ASSERT_TRUE(backend.drain());
  EXPECT_EQ(heard, (std::vector<std::string>{"first {\"id\":7}", "second {\"id\":7}",
                                             "first \"from page\"", "second \"from page\""}));

  // Names that could not be events are refused, from both sides.
  const std::string refusal =
      "invalid event name `a b`: use letters, digits, '-', '/', ':' and '_'";
  auto bad = emit_event(app, "a b", Json());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), refusal);
  EXPECT_EQ(
      backend.invoke("main", "plugin:event|listen", {{"event", "a b"}, {"handler", 1}}).error(),
      refusal);
  EXPECT_EQ(backend.invoke("main", "plugin:event|listen", {{"event", "ok"}, {"handler", 4}}).value,
            Json(4));
}

}  // namespace
}  // namespace zorvane
