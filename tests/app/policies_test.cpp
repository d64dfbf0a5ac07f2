/*
 * Checks where the main window's navigations go. A table passes parsed addresses and the
 * plain_http flag to decide_main_navigation and compares each MainNavigation result.
 * mailto_event_script is checked for how it quotes an address into a page event. The
 * PoliciesAppTest cases then start the shell on the headless driver and watch the policy end to
 * end: navigate returns whether the main window loads the address, opened lists what reached the
 * system opener, scripts lists what ran in the page, and current_url shows what the window holds
 * afterwards.
 */
#include "src/policies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url.h"
#include "setup_fixture.h"
#include "src/deeplink.h"

namespace {

using nimbra::MainNavigation;

// Some hosts accept subdomains (the eu., a.b. and mail. rows), while the challenge host must match
// exactly. A bare text suffix or a trailing dot never matches. The same address can be decided
// differently by plain_http, as the two port-8080 rows show.
TEST(PoliciesTest, NavigationDecisions) {
  const std::string primary(nimbra::build_hosts::kPrimaryDomain);
  const std::string second(nimbra::build_hosts::kSecondDomain);
  const std::string google(nimbra::build_hosts::kGoogleSigninHost);
  const std::string microsoft(nimbra::build_hosts::kMicrosoftSigninHost);
  const std::string challenge(nimbra::build_hosts::kChallengeHost);
  const struct {
    std::string url;
    MainNavigation decision;
    // False by default, so most rows describe an https application address.
    bool plain_http = false;  // the application address is http
  } cases[] = {
      {"https://" + primary + "/app/", MainNavigation::Allow},
      {"https://" + primary + ":8443/x", MainNavigation::Allow},  // the port plays no part
      {"https://mail." + second + "/", MainNavigation::Allow},
      {"https://" + google + "/o/oauth2", MainNavigation::Allow},
      {"https://eu." + google + "/", MainNavigation::Allow},
      {"https://" + microsoft + "/common", MainNavigation::Allow},
      {"https://a.b." + microsoft + "/", MainNavigation::Allow},
      {"https://" + challenge + "/turnstile", MainNavigation::Allow},
      // An allowed host over plain http is anyone's on the network: never loaded, nor opened,
      // but as its https form, unless the application address is http itself.
      {"http://" + primary + "/", MainNavigation::LoadOverHttps},
      {"http://" + primary + "/app/?x", MainNavigation::LoadOverHttps},
      {"http://" + google + "/o/oauth2", MainNavigation::LoadOverHttps},
      {"http://" + challenge + ":80/", MainNavigation::LoadOverHttps},  // the default port
      {"http://" + primary + ":8080/x", MainNavigation::Refuse},        // no https form to guess
      {"http://" + primary + ":8080/x", MainNavigation::Allow, true},
      {"http://" + challenge + "/", MainNavigation::Allow, true},
      {"https://" + primary + "/app/", MainNavigation::Allow, true},
      {"wss://" + primary + "/socket", MainNavigation::Refuse},
      {"ftp://" + primary + "/f", MainNavigation::Refuse, true},
      {"https://sub." + challenge + "/", MainNavigation::HandToOpener},  // exact entry
      {"https://x" + google + "/", MainNavigation::HandToOpener},        // ends with the text
      {"https://evil" + primary + "/", MainNavigation::HandToOpener},
      {"https://" + primary + "./", MainNavigation::HandToOpener},  // trailing dot
      {"https://example.com/", MainNavigation::HandToOpener},
      {"http://example.com/", MainNavigation::HandToOpener},
      {"http://localhost:3000/app/", MainNavigation::HandToOpener, true},
      {"mailto:someone@example.com", MainNavigation::HandToOpener},
      {"tel:+15550100", MainNavigation::HandToOpener},
      // Other schemes are refused.
      {"smb://files.example.com/share", MainNavigation::Refuse},
      {"sftp://host.example.com/", MainNavigation::Refuse},
      {"ssh://host.example.com", MainNavigation::Refuse},
      {"view-source:https://example.com/", MainNavigation::Refuse},
      {"x-terminal-emulator:-e sh", MainNavigation::Refuse},
      {"zorvane-ipc://localhost/open", MainNavigation::Refuse},
      {"nimbra://oauth-complete?code=1", MainNavigation::Refuse},
      {"ftp://example.com/f", MainNavigation::Refuse},
      {"javascript:alert(1)", MainNavigation::Refuse},
      {"about:config", MainNavigation::Refuse},
      {"file:///etc/passwd", MainNavigation::Refuse},
      {"file://" + primary + "/x", MainNavigation::Refuse},  // file wins over the host
      {"about:blank", MainNavigation::Allow},
      {"about:srcdoc", MainNavigation::Allow},
      {"about:blank#x", MainNavigation::Allow},
      // The page's own blob and data addresses are its downloads.
      {"data:text/csv,a,b", MainNavigation::Download},
      {"data:text/html,<p>hi</p>", MainNavigation::Download},
      {"blob:https://" + primary + "/1234", MainNavigation::Download},
      {"blob:https://" + challenge + "/1234", MainNavigation::Download},
      {"blob:http://" + primary + "/1234", MainNavigation::Refuse},
      {"blob:http://" + primary + "/1234", MainNavigation::Download, true},
      {"blob:https://example.com/1234", MainNavigation::Refuse},
      {"blob:null/1234", MainNavigation::Refuse},
      {"blob:file:///x", MainNavigation::Refuse},
  };
  // Every row must parse first, so the table holds only well-formed addresses; a row that fails to
  // parse stops the test at that row.
  for (const auto& c : cases) {
    auto url = nimbra::url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(nimbra::decide_main_navigation(*url, c.plain_http), c.decision)
        << c.url << " plain_http=" << c.plain_http;
  }
}

// The address becomes the event detail as one double-quoted string literal, so quotes, backslashes
// and newlines are escaped and cannot end the string early; percent escapes already in the address
// pass through unchanged.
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

// Adds nothing to AppTest; each test starts the shell itself with start(), on the built-in
// application address unless it passes another.
class PoliciesAppTest : public AppTest {};

// Only the web and mailto addresses reach the opener; file, smb, nimbra and data addresses are
// dropped, and no refused navigation replaces the sign-in page, as the final current_url check
// shows.
TEST_F(PoliciesAppTest, OnlyWebMailAndPhoneAddressesGoToTheOpener) {
  start();
  // The shell's own loads (the driver's default) are handed over unasked.
  const std::string signin = "https://" + std::string(build_hosts::kGoogleSigninHost) + "/x";
  EXPECT_TRUE(driver_.navigate("main", signin));
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/a?b=1"));
  EXPECT_FALSE(driver_.navigate("main", "file:///etc/passwd"));
  EXPECT_FALSE(driver_.navigate("main", "mailto:a@x.test"));
  EXPECT_FALSE(driver_.navigate("main", "smb://files.example.com/share"));
  EXPECT_FALSE(driver_.navigate("main", "nimbra://oauth-complete?code=1"));
  EXPECT_FALSE(driver_.navigate("main", "data:text/csv,a"));
  EXPECT_THAT(opened(2), UnorderedElementsAre("https://example.com/a?b=1", "mailto:a@x.test"));
  EXPECT_EQ(driver_.current_url("main"), signin);
}

// The http request itself is refused (false), and its https form is loaded afterwards as posted
// work, so drain must run before current_url shows it. Asking for the same http address again
// right after, as a server redirecting back to http would, leaves the inbox page in place.
TEST_F(PoliciesAppTest, APlainHttpAddressOfAnAllowedHostLoadsAsItsHttpsForm) {
  start();
  const std::string host(build_hosts::kPrimaryDomain);
  // Whoever asks (a frame's request looks the same), the main window loads the https form.
  EXPECT_FALSE(driver_.navigate("main", "http://" + host + "/app/?x", {}));
  EXPECT_TRUE(driver_.drain());
  EXPECT_EQ(driver_.current_url("main"), "https://" + host + "/app/?x");
  // The same address again at once is not loaded again (a server sending it back to http).
  EXPECT_TRUE(driver_.navigate("main", "https://" + host + "/app/inbox"));
  EXPECT_FALSE(driver_.navigate("main", "http://" + host + "/app/?x", {}));
  EXPECT_FALSE(driver_.navigate("main", "http://" + host + ":8080/app/", {}));
  EXPECT_TRUE(driver_.drain());
  EXPECT_EQ(driver_.current_url("main"), "https://" + host + "/app/inbox");
  EXPECT_TRUE(opened().empty());
}

// Worked trace: the first three unasked requests (example/1, the mailto a window, example/2) are
// honoured, the mailto turning into a page event rather than an opener call. example/3 and mailto
// b find the budget spent and go nowhere. The tel and clicked requests carry a user gesture and
// still reach the opener, so four openings and one script are seen.
TEST_F(PoliciesAppTest, WhatLeavesThePageTakesFromOneBudgetPerWindow) {
  start();
  // Three openings a minute without the user, navigations and new windows alike, whoever in
  // the page asks.
  const zorvane::NavigationInfo page{};
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/1", page));
  EXPECT_EQ(driver_.request_new_window("main", "mailto:a@x.test"), NewWindowDecision::Deny);
  EXPECT_EQ(driver_.request_new_window("main", "https://example.com/2"), NewWindowDecision::Deny);
  EXPECT_FALSE(driver_.navigate("main", "https://example.com/3", page));
  EXPECT_EQ(driver_.request_new_window("main", "mailto:b@x.test"), NewWindowDecision::Deny);
  // The user's click still opens.
  EXPECT_FALSE(driver_.navigate("main", "tel:+15550100", {.user_gesture = true}));
  EXPECT_EQ(driver_.request_new_window("main", "https://example.com/clicked", {}, true),
            NewWindowDecision::Deny);
  EXPECT_THAT(opened(4), UnorderedElementsAre("https://example.com/1", "https://example.com/2",
                                              "tel:+15550100", "https://example.com/clicked"));
  EXPECT_THAT(scripts("main"), ElementsAre(mailto_event_script("mailto:a@x.test")));
}

// A start-up address whose host is not allowed still creates the main window, but the first load
// is handed to the opener instead of being shown, so the window holds no address.
TEST_F(PoliciesAppTest, FirstLoadOnAHostNotAllowedShowsNoPage) {
  start("http://localhost:3000/app/");
  EXPECT_TRUE(driver_.has_window("main"));
  EXPECT_EQ(driver_.current_url("main"), "");
  EXPECT_THAT(opened(1), ElementsAre("http://localhost:3000/app/"));
}

// With an http application address, its own http pages load in the window and the https primary
// domain is still allowed, as in the table's plain_http rows.
TEST_F(PoliciesAppTest, AnHttpApplicationAddressLoadsItsHostsOverHttp) {
  const std::string local = "http://app." + std::string(build_hosts::kPrimaryDomain) + ":8080";
  start(local + "/app/");
  EXPECT_EQ(driver_.current_url("main"), local + "/app/");
  EXPECT_TRUE(driver_.navigate("main", local + "/app/inbox", {}));
  EXPECT_TRUE(driver_.navigate("main", "https://" + std::string(build_hosts::kPrimaryDomain), {}));
  EXPECT_TRUE(opened().empty());
}

// Every request is denied; what follows depends on the scheme. mailto becomes a page event with
// its quotation marks percent-encoded by the parser, https goes to the opener, and ftp and
// javascript are dropped. No second window label appears.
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

// Each Finished load runs the title bar script and then hands over the links offered since, in one
// mailto_script call. The second Finished is on the challenge host, not the application address,
// and it still delivers mailto b.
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

// request_close returns false, so the close is prevented and the window is hidden as posted work;
// the later Focused event adds no action, which leaves Hide as the only one recorded.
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
