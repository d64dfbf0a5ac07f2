#include "src/policies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url.h"
#include "setup_fixture.h"
#include "src/deeplink.h"

namespace {

using nimbra::MainNavigation;

TEST(PoliciesTest, NavigationDecisions) {
  const std::string primary(nimbra::build_hosts::kPrimaryDomain);
  const std::string second(nimbra::build_hosts::kSecondDomain);
  const std::string google(nimbra::build_hosts::kGoogleSigninHost);
  const std::string microsoft(nimbra::build_hosts::kMicrosoftSigninHost);
  const std::string challenge(nimbra::build_hosts::kChallengeHost);
  const zorvane::NavigationInfo main{.main_frame = true};
  const zorvane::NavigationInfo frame{};
  const zorvane::NavigationInfo frame_click{.user_gesture = true};
  const struct {
    std::string url;
    MainNavigation decision;
    zorvane::NavigationInfo info;
  } cases[] = {
      {"https://" + primary + "/app/", MainNavigation::Allow, main},
      {"http://" + primary + ":8080/x", MainNavigation::Allow, main},  // scheme, port: no part
      {"https://mail." + second + "/", MainNavigation::Allow, main},
      {"wss://" + primary + "/socket", MainNavigation::Allow, main},
      {"https://" + google + "/o/oauth2", MainNavigation::Allow, main},
      {"https://eu." + google + "/", MainNavigation::Allow, main},
      {"https://" + microsoft + "/common", MainNavigation::Allow, main},
      {"https://a.b." + microsoft + "/", MainNavigation::Allow, main},
      {"https://" + challenge + "/turnstile", MainNavigation::Allow, main},
      {"https://" + challenge + "/turnstile", MainNavigation::Allow, frame},
      {"https://sub." + challenge + "/", MainNavigation::HandToOpener, main},  // exact entry
      {"https://x" + google + "/", MainNavigation::HandToOpener, main},        // ends with the text
      {"https://evil" + primary + "/", MainNavigation::HandToOpener, main},
      {"https://" + primary + "./", MainNavigation::HandToOpener, main},  // trailing dot
      {"https://example.com/", MainNavigation::HandToOpener, main},
      {"http://localhost:3000/app/", MainNavigation::HandToOpener, main},
      {"mailto:someone@example.com", MainNavigation::HandToOpener, main},
      {"tel:+15550100", MainNavigation::HandToOpener, main},
      // A frame reaches the opener only with the user's click.
      {"https://example.com/", MainNavigation::Refuse, frame},
      {"mailto:someone@example.com", MainNavigation::Refuse, frame},
      {"tel:+15550100", MainNavigation::Refuse, frame},
      {"https://example.com/", MainNavigation::HandToOpener, frame_click},
      {"mailto:someone@example.com", MainNavigation::HandToOpener, frame_click},
      // Other schemes are refused whoever asks.
      {"smb://files.example.com/share", MainNavigation::Refuse, main},
      {"sftp://host.example.com/", MainNavigation::Refuse, frame_click},
      {"ssh://host.example.com", MainNavigation::Refuse, main},
      {"view-source:https://example.com/", MainNavigation::Refuse, main},
      {"x-terminal-emulator:-e sh", MainNavigation::Refuse, main},
      {"zorvane-ipc://localhost/open", MainNavigation::Refuse, main},
      {"nimbra://oauth-complete?code=1", MainNavigation::Refuse, frame_click},
      {"ftp://example.com/f", MainNavigation::Refuse, main},
      {"javascript:alert(1)", MainNavigation::Refuse, main},
      {"about:config", MainNavigation::Refuse, main},
      {"file:///etc/passwd", MainNavigation::Refuse, main},
      {"file://" + primary + "/x", MainNavigation::Refuse, main},  // file wins over the host
      {"about:blank", MainNavigation::Allow, frame},
      {"about:srcdoc", MainNavigation::Allow, frame},
      {"about:blank#x", MainNavigation::Allow, main},
      // The page's own blob and data addresses are its downloads.
      {"data:text/csv,a,b", MainNavigation::Download, main},
      {"data:text/html,<p>hi</p>", MainNavigation::Download, frame},
      {"blob:https://" + primary + "/1234", MainNavigation::Download, frame},
      {"blob:https://" + challenge + "/1234", MainNavigation::Download, main},
      {"blob:https://example.com/1234", MainNavigation::Refuse, frame_click},
      {"blob:null/1234", MainNavigation::Refuse, main},
      {"blob:file:///x", MainNavigation::Refuse, main},
  };
  for (const auto& c : cases) {
    auto url = nimbra::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(nimbra::decide_main_navigation(*url, c.info), c.decision)
        << c.url << " main_frame=" << c.info.main_frame << " gesture=" << c.info.user_gesture;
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

TEST_F(PoliciesAppTest, OnlyWebMailAndPhoneAddressesGoToTheOpener) {
  start();
  const zorvane::NavigationInfo frame{};
  EXPECT_TRUE(
      driver_.navigate("main", "https://" + std::string(build_hosts::kGoogleSigninHost) + "/x"));
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/a?b=1"));
  EXPECT_FALSE(driver_.navigate("main", "file:///etc/passwd"));
  EXPECT_FALSE(driver_.navigate("main", "mailto:a@x.test"));
  EXPECT_FALSE(driver_.navigate("main", "smb://files.example.com/share"));
  EXPECT_FALSE(driver_.navigate("main", "nimbra://oauth-complete?code=1"));
  EXPECT_FALSE(driver_.navigate("main", "data:text/csv,a"));
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/from-a-frame", frame));
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/clicked", {.user_gesture = true}));
  EXPECT_THAT(opened(3), UnorderedElementsAre("https://example.com/a?b=1", "mailto:a@x.test",
                                              "https://example.com/clicked"));
}

TEST_F(PoliciesAppTest, FirstLoadOnAHostNotAllowedShowsNoPage) {
  start("http://localhost:3000/app/");
  EXPECT_TRUE(driver_.has_window("main"));
  EXPECT_EQ(driver_.current_url("main"), "");
  EXPECT_THAT(opened(1), ElementsAre("http://localhost:3000/app/"));
}

TEST_F(PoliciesAppTest, NewWindowsAreNeverOpened) {
  start();
  EXPECT_EQ(driver_.request_new_window("main", "mailto:a@x.test?subject=\"hi\""),
            NewWindowDecision::Deny);
  EXPECT_EQ(driver_.request_new_window("main", "https://example.com/doc"), NewWindowDecision::Deny);
  EXPECT_EQ(driver_.request_new_window("main", "ftp://example.com/f"), NewWindowDecision::Deny);
  EXPECT_EQ(driver_.request_new_window("main", "javascript:alert(1)"), NewWindowDecision::Deny);
  EXPECT_THAT(scripts("main"),
              ElementsAre(mailto_event_script("mailto:a@x.test?subject=%22hi%22")));
  EXPECT_THAT(opened(1), ElementsAre("https://example.com/doc"));
  EXPECT_EQ(driver_.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(PoliciesAppTest, PageLoadsDriveTheTitleBarAndTheInbox) {
  start();
  const std::string url(build_hosts::kAppUrl);
  auto inbox = zorvane::try_get_state<MailtoInbox>(app_);
  ASSERT_TRUE(inbox);
  // A load that starts and never finishes keeps links waiting.
  driver_.page_load("main", url, PageLoadStage::Started);
  (void)inbox->offer("mailto:a@x.test");
  driver_.page_load("main", url, PageLoadStage::Finished);
  driver_.page_load("main", url, PageLoadStage::Started);
  (void)inbox->offer("mailto:b@x.test");
  driver_.page_load("main", "https://" + std::string(build_hosts::kChallengeHost) + "/",
                    PageLoadStage::Finished);
  EXPECT_THAT(scripts("main"),
              ElementsAre(kTitlebar, deeplink::mailto_script({"mailto:a@x.test"}), kTitlebar,
                          deeplink::mailto_script({"mailto:b@x.test"})));
}

TEST_F(PoliciesAppTest, CloseHidesTheMainWindow) {
  start();
  EXPECT_FALSE(driver_.request_close("main"));
  EXPECT_TRUE(driver_.drain());
  EXPECT_TRUE(driver_.has_window("main"));
  EXPECT_FALSE(driver_.geometry("main").visible);
  driver_.window_event("main", zorvane::WindowEventKind::Focused);
  EXPECT_THAT(actions("main"), ElementsAre(zorvane::WindowAction::Hide));
}

}  // namespace
}  // namespace nimbra::testing
