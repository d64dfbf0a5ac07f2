/*
 * Tests link handling at three levels: the pure helpers that spot sign-in completion and build the
 * mailto script, the MailtoInbox on its own, and a running app fed link payloads on its event
 * loop. The inbox queues mailto links until a page finish and hands them over as one script. After
 * that it passes each later link straight through until the next page start.
 */
#include "src/deeplink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url.h"
#include "setup_fixture.h"

namespace {

// Expected start of every mailto script: it pushes each link onto a page-global queue, creating
// the queue if absent, then fires one event; the JSON array of links follows.
const std::string kPrefix =
    "(function(us){var q=window.__nimbraMailtoQueue=window.__nimbraMailtoQueue||[];for(var "
    "i=0;i<us.length;i++){q.push(us[i]);}window.dispatchEvent(new "
    "Event('nimbra:mailto-queued'));})(";

// Completion needs an exact, case-sensitive match of the host or of the first path segment.
TEST(DeeplinkTest, SignInCompletionByHostOrFirstPathSegment) {
  const struct {
    const char* link;
    bool completes;
  } cases[] = {
      {"nimbra://oauth-complete", true},
      {"nimbra:oauth-complete", true},
      {"nimbra:///oauth-complete/next", true},
      {"nimbra://anything/oauth-complete?x=1", true},
      {"nimbra://anything/next/oauth-complete", false},
      {"nimbra://OAUTH-COMPLETE", false},  // the host keeps its capitals
      {"nimbra://anything/oauth-completed", false},
  };
  for (const auto& c : cases) {
    auto url = nimbra::url::parse(c.link);
    ASSERT_TRUE(url) << c.link;
    EXPECT_EQ(nimbra::deeplink::completes_sign_in(*url), c.completes) << c.link;
  }
}

TEST(DeeplinkTest, MailtoScriptAppendsTheLinksInOrder) {
  EXPECT_EQ(nimbra::deeplink::mailto_script({"mailto:a@x.test", "mailto:b@x.test?body=\"\\"}),
            kPrefix + "[\"mailto:a@x.test\",\"mailto:b@x.test?body=\\\"\\\\\"]);");
  EXPECT_EQ(nimbra::deeplink::mailto_script({}), kPrefix + "[]);");
  // One link that is not valid UTF-8 empties the whole array, not just its own entry.
  EXPECT_EQ(nimbra::deeplink::mailto_script({"ok", "\xff"}), kPrefix + "[]);");
}

TEST(DeeplinkTest, InboxQueuesUntilThePageHasFinished) {
  nimbra::MailtoInbox inbox;
  EXPECT_EQ(inbox.offer("mailto:a@x.test"), std::nullopt);
  EXPECT_EQ(inbox.offer("mailto:b@x.test"), std::nullopt);
  inbox.page_started();  // a start leaves queued links in place
  EXPECT_EQ(inbox.snapshot().pending.size(), 2u);

  EXPECT_EQ(inbox.page_finished(),
            nimbra::deeplink::mailto_script({"mailto:a@x.test", "mailto:b@x.test"}));
  EXPECT_TRUE(inbox.snapshot().pending.empty());
  // An empty queue yields no script, yet the inbox stays ready.
  EXPECT_EQ(inbox.page_finished(), std::nullopt);
  EXPECT_TRUE(inbox.snapshot().ready);

  EXPECT_EQ(inbox.offer("mailto:c@x.test"), nimbra::deeplink::mailto_script({"mailto:c@x.test"}));
  // A new start ends readiness, so the same link queues again until the next finish.
  inbox.page_started();
  EXPECT_EQ(inbox.offer("mailto:c@x.test"), std::nullopt);
  EXPECT_EQ(inbox.page_finished(), nimbra::deeplink::mailto_script({"mailto:c@x.test"}));
}

}  // namespace

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using zorvane::WindowAction;

class DeeplinkAppTest : public AppTest {
 protected:
  void deliver(std::string_view payload) {
    // Hands a JSON array of link strings to the deep-link handler on the app's loop.
    on_loop([&](const zorvane::AppHandle& app) { deeplink::on_deep_link_urls(app, payload); });
  }
};

TEST_F(DeeplinkAppTest, SignInCompletionBringsTheWindowForwardAndTellsThePage) {
  start();
  driver_.open_links({"nimbra://oauth-complete?code=1"});
  ASSERT_TRUE(driver_.drain());
  EXPECT_THAT(actions("main"),
              ElementsAre(WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus));
  EXPECT_THAT(scripts("main"), ElementsAre(deeplink::kOauthCompleteScript));

  // Neither link completes sign-in nor is mailto, so nothing more happens.
  deliver(R"(["nimbra://anything/next/oauth-complete", "https://example.com/"])");
  EXPECT_EQ(actions("main").size(), 3u);
  EXPECT_EQ(scripts("main").size(), 1u);
}

TEST_F(DeeplinkAppTest, MailtoLinksQueueUntilTheLoadAndThenGoAtOnce) {
  start();
  const std::string url(build_hosts::kAppUrl);
  deliver(R"(["mailto:a@x.test", "mailto:b@x.test"])");
  EXPECT_TRUE(scripts("main").empty());
  driver_.page_load("main", url, zorvane::PageLoadStage::Finished);
  deliver(R"(["mailto:c@x.test"])");
  deliver(R"(["mailto:c@x.test"])");  // the same link twice is handed over twice
  // kTitlebar comes first, ahead of the queued pair; four links at three window actions each make
  // the twelve counted below.
  EXPECT_THAT(
      scripts("main"),
      ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test", "mailto:b@x.test"}),
                  deeplink::mailto_script({"mailto:c@x.test"}),
                  deeplink::mailto_script({"mailto:c@x.test"})));
  EXPECT_EQ(actions("main").size(), 12u);  // forward for every link
}

TEST_F(DeeplinkAppTest, AnUnreadablePayloadIsIgnoredWhole) {
  start();
  for (std::string_view payload : std::initializer_list<std::string_view>{
           R"(["mailto:a@x.test", "not a url"])", R"(["mailto:a@x.test", 5])",
           R"({"url": "mailto:a@x.test"})", R"("mailto:a@x.test")", "[\"mailto:a@x.test\"", "",
           std::string_view("[\"mailto:a@x.test\"]\0x", 22)}) {
    deliver(payload);
  }
  // The page never finished loading, so an accepted mailto link would still be pending; an empty
  // queue and no window actions show that each payload was dropped whole, its good entry included.
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  EXPECT_TRUE(inbox->snapshot().pending.empty());
  EXPECT_TRUE(actions("main").empty());
}

}  // namespace
}  // namespace nimbra::testing
