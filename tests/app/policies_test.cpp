#include "src/policies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url.h"
#include "setup_fixture.h"
#include "src/deeplink.h"

namespace {

using nimbra::MainNavigation;

TEST(PoliciesTest, NavigationDecisions) {
  const std::string primary(nimbra::settings::kPrimaryDomain);
  const std::string second(nimbra::settings::kSecondDomain);
  const std::string google(nimbra::settings::kGoogleSigninHost);
  const std::string microsoft(nimbra::settings::kMicrosoftSigninHost);
  const std::string challenge(nimbra::settings::kChallengeHost);
  const struct {
    std::string url;
    MainNavigation decision;
  } cases[] = {
      {"https://" + primary + "/app/", MainNavigation::Allow},
      {"http://" + primary + ":8080/x", MainNavigation::Allow},  // scheme and port play no part
      {"https://mail." + second + "/", MainNavigation::Allow},
      {"wss://" + primary + "/socket", MainNavigation::Allow},
      {"https://" + google + "/o/oauth2", MainNavigation::Allow},
      {"https://eu." + google + "/", MainNavigation::Allow},
      {"https://" + microsoft + "/common", MainNavigation::Allow},
      {"https://a.b." + microsoft + "/", MainNavigation::Allow},
      {"https://" + challenge + "/turnstile", MainNavigation::Allow},
      {"https://sub." + challenge + "/", MainNavigation::HandToOpener},  // exact entry only
      {"https://x" + google + "/", MainNavigation::HandToOpener},        // ends with the text only
      {"https://evil" + primary + "/", MainNavigation::HandToOpener},
      {"https://" + primary + "./", MainNavigation::HandToOpener},  // trailing dot
      {"https://example.com/", MainNavigation::HandToOpener},
      {"http://localhost:3000/app/", MainNavigation::HandToOpener},
      {"file:///etc/passwd", MainNavigation::Refuse},
      {"file://" + primary + "/x", MainNavigation::Refuse},  // file wins over the host
      {"about:blank", MainNavigation::Allow},
      {"about:srcdoc", MainNavigation::Allow},
      {"about:config", MainNavigation::HandToOpener},
      {"about:blank#x", MainNavigation::Allow},
      {"data:text/html,<p>hi</p>", MainNavigation::HandToOpener},
      {"mailto:someone@example.com", MainNavigation::HandToOpener},
      {"javascript:alert(1)", MainNavigation::HandToOpener},
      {"blob:https://" + primary + "/1234", MainNavigation::HandToOpener},
  };
  for (const auto& c : cases) {
    auto url = nimbra::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(nimbra::decide_main_navigation(*url), c.decision) << c.url;
  }
}

TEST(PoliciesTest, MailtoEventScriptCarriesTheAddressAsOneString) {
  EXPECT_EQ(nimbra::mailto_event_script("mailto:a@b.c?subject=%22x%22"),
            "window.dispatchEvent(new CustomEvent('nimbra:mailto', { detail: "
            "\"mailto:a@b.c?subject=%22x%22\" }));");
  EXPECT_EQ(nimbra::mailto_event_script("a\"b\\c\n"),
            "window.dispatchEvent(new CustomEvent('nimbra:mailto', { detail: "
            "\"a\\\"b\\\\c\\n\" }));");
  // Text the writer refuses still gives a string detail.
  EXPECT_EQ(nimbra::mailto_event_script("\xff"),
            "window.dispatchEvent(new CustomEvent('nimbra:mailto', { detail: \"\" }));");
}

}  // namespace

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using zorvane::NewWindowDecision;
using zorvane::PageLoadStage;

class PoliciesAppTest : public AppTest {};

TEST_F(PoliciesAppTest, RefusedNavigationsGoToTheOpenerExceptFiles) {
  start();
  EXPECT_TRUE(
      backend_.navigate("main", "https://" + std::string(settings::kGoogleSigninHost) + "/x"));
  EXPECT_FALSE(backend_.navigate("main", "https://example.com/a?b=1"));
  EXPECT_FALSE(backend_.navigate("main", "file:///etc/passwd"));
  EXPECT_FALSE(backend_.navigate("main", "mailto:a@x.test"));
  EXPECT_THAT(opened(2), UnorderedElementsAre("https://example.com/a?b=1", "mailto:a@x.test"));
}

TEST_F(PoliciesAppTest, FirstLoadOnAHostNotAllowedShowsNoPage) {
  start("http://localhost:3000/app/");
  EXPECT_TRUE(backend_.has_window("main"));
  EXPECT_EQ(backend_.current_url("main"), "");
  EXPECT_THAT(opened(1), ElementsAre("http://localhost:3000/app/"));
}

TEST_F(PoliciesAppTest, NewWindowsAreNeverOpened) {
  start();
  EXPECT_EQ(backend_.request_new_window("main", "mailto:a@x.test?subject=\"hi\""),
            NewWindowDecision::Deny);
  EXPECT_EQ(backend_.request_new_window("main", "https://example.com/doc"),
            NewWindowDecision::Deny);
  EXPECT_EQ(backend_.request_new_window("main", "ftp://example.com/f"), NewWindowDecision::Deny);
  EXPECT_EQ(backend_.request_new_window("main", "javascript:alert(1)"), NewWindowDecision::Deny);
  EXPECT_THAT(scripts("main"),
              ElementsAre(mailto_event_script("mailto:a@x.test?subject=%22hi%22")));
  EXPECT_THAT(opened(1), ElementsAre("https://example.com/doc"));
  EXPECT_EQ(backend_.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(PoliciesAppTest, PageLoadsDriveTheTitleBarAndTheInbox) {
  start();
  const std::string url(settings::kAppUrl);
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  // A load that starts and never finishes keeps links waiting.
  backend_.page_load("main", url, PageLoadStage::Started);
  (void)inbox->offer("mailto:a@x.test");
  backend_.page_load("main", url, PageLoadStage::Finished);
  backend_.page_load("main", url, PageLoadStage::Started);
  (void)inbox->offer("mailto:b@x.test");
  backend_.page_load("main", "https://" + std::string(settings::kChallengeHost) + "/",
                     PageLoadStage::Finished);
  EXPECT_THAT(scripts("main"),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test"}), kTitlebar,
                          deeplink::mailto_script({"mailto:b@x.test"})));
}

TEST_F(PoliciesAppTest, CloseHidesTheMainWindow) {
  start();
  EXPECT_FALSE(backend_.request_close("main"));
  EXPECT_TRUE(backend_.drain());
  EXPECT_TRUE(backend_.has_window("main"));
  EXPECT_FALSE(backend_.geometry("main").visible);
  backend_.window_event("main", zorvane::WindowEventKind::Focused);
  EXPECT_THAT(actions("main"), ElementsAre(zorvane::WindowAction::Hide));
}

}  // namespace
}  // namespace nimbra::testing
