#include "src/oauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "setup_fixture.h"

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using zorvane::PageLoadStage;

class OauthTest : public AppTest {
 protected:
  // Opens from the test thread, which stands for the command's worker thread.
  Result<void> open(std::string_view url) {
    auto opened = oauth::open_oauth_popup(app_, url);
    EXPECT_TRUE(driver_.drain());
    return opened;
  }
  std::string popup_url() const {
    auto spec = driver_.window_spec("oauth");
    return spec ? spec->url : std::string();
  }
  void load(std::string_view url) {
    driver_.page_load("oauth", url, PageLoadStage::Started);
    driver_.page_load("oauth", url, PageLoadStage::Finished);
    ASSERT_TRUE(driver_.drain());
  }

  ScopedEnv env_{"NIMBRA_URL", std::nullopt};
  const std::string primary_{build_hosts::kPrimaryDomain};
  const std::string second_{build_hosts::kSecondDomain};
};

TEST_F(OauthTest, ThePopupIsAChildOfTheMainWindow) {
  start();
  ASSERT_TRUE(open("/auth/start?p=google"));
  auto spec = driver_.window_spec("oauth");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->url, "https://" + primary_ + "/auth/start?p=google");
  EXPECT_EQ(spec->title, "Connect Account");
  ASSERT_TRUE(spec->inner_size);
  EXPECT_EQ(spec->inner_size->width, 520);
  EXPECT_EQ(spec->inner_size->height, 680);
  EXPECT_NE(spec->parent, 0u);
  EXPECT_NE(spec->init_scripts.back(), kBridge);
  // It may go anywhere.
  EXPECT_TRUE(driver_.navigate("oauth", "https://example.com/"));
  EXPECT_TRUE(driver_.navigate("oauth", "file:///etc/passwd"));
  EXPECT_TRUE(opened().empty());

  // An open pop-up is only focused, whatever is asked for.
  ASSERT_TRUE(open(""));
  EXPECT_THAT(actions("oauth"), ElementsAre(zorvane::WindowAction::Focus));
  EXPECT_EQ(driver_.window_labels(), (std::vector<std::string>{"main", "oauth"}));
}

TEST_F(OauthTest, TargetsAndFailures) {
  start();
  const struct {
    std::optional<std::string> app_address;  // nullopt: the built-in one
    std::string url;
    std::string target;  // or the failure text
    bool opens;
  } cases[] = {
      {"http://localhost:8080/app/", "/auth/start", "http://localhost:8080/auth/start", true},
      {"https://" + primary_ + ":443/app/", "/auth/start", "https://" + primary_ + "/auth/start",
       true},
      {"http://[::1]:9000/", "/cb", "http://[::1]:9000/cb", true},
      {std::nullopt, "https://accounts.example/o?x=1", "https://accounts.example/o?x=1", true},
      {std::nullopt, "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", true},
      {std::nullopt, "", "Invalid OAuth URL", false},
      {std::nullopt, "HTTPS://accounts.example/", "Invalid OAuth URL", false},
      {std::nullopt, "ftp://accounts.example/", "Invalid OAuth URL", false},
      {std::nullopt, "auth/start", "Invalid OAuth URL", false},
      {std::nullopt, "http://", "empty host", false},
      {std::nullopt, "https://exa mple/", "invalid domain character", false},
      {"nimbra", "/auth/start", "relative URL without a base", false},
      {"", "https://accounts.example/", "relative URL without a base", false},
      {"https://" + primary_ + ":99999/", "/x", "invalid port number", false},
  };
  for (const auto& c : cases) {
    ScopedEnv address("NIMBRA_URL", c.app_address);
    auto opened = open(c.url);
    if (c.opens) {
      ASSERT_TRUE(opened) << c.url << ": " << opened.error();
      EXPECT_EQ(popup_url(), c.target) << c.url;
      driver_.window_event("oauth", zorvane::WindowEventKind::Destroyed);
    } else {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.target) << c.url;
      EXPECT_FALSE(driver_.has_window("oauth")) << c.url;
    }
  }

  driver_.window_event("main", zorvane::WindowEventKind::Destroyed);
  auto opened = open("/auth/start");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Main window not found");
}

TEST_F(OauthTest, LeavingAndComingBackSendsTheMainPageThereAndCloses) {
  start();
  ASSERT_TRUE(open("/auth/start"));
  load("https://" + primary_ + "/auth/start");
  load("https://www." + primary_ + "/auth/next");
  EXPECT_TRUE(driver_.has_window("oauth"));  // only maker pages so far
  load("about:blank");                       // no host: off the maker's hosts
  EXPECT_TRUE(scripts("main").empty());
  EXPECT_TRUE(driver_.has_window("oauth"));

  driver_.page_load("oauth", "https://mail." + second_ + "/cb?q=\"a'\\#x\"\\",
                    PageLoadStage::Started);
  ASSERT_TRUE(driver_.drain());
  // The parser encodes the quotation marks; the backslashes stay and are escaped.
  EXPECT_THAT(scripts("main"), ElementsAre("window.location.href = \"https://mail." + second_ +
                                           "/cb?q=%22a%27\\\\#x%22\\\\\";"));
  EXPECT_FALSE(driver_.has_window("oauth"));

  // A new pop-up has a flag of its own; one that starts off the maker's hosts sets it at once.
  ASSERT_TRUE(open("https://accounts.example/o"));
  load("https://accounts.example/o");
  load("https://" + primary_ + "/done");
  EXPECT_EQ(scripts("main").size(), 2u);
  EXPECT_EQ(scripts("main").back(), "window.location.href = \"https://" + primary_ + "/done\";");
  EXPECT_FALSE(driver_.has_window("oauth"));
}

TEST_F(OauthTest, OnlyAnAddressOverTheApplicationsOwnSchemeSendsTheMainPageBack) {
  start();
  // With the application on https, a maker page over plain http is not the maker's site.
  ASSERT_TRUE(open("https://accounts.example/o"));
  load("https://accounts.example/o");
  load("http://" + primary_ + "/app/?x");
  load("http://www." + primary_ + "/");
  EXPECT_TRUE(scripts("main").empty());
  EXPECT_TRUE(driver_.has_window("oauth"));
  EXPECT_TRUE(opened().empty());
  load("https://" + primary_ + "/app/?x");
  EXPECT_THAT(scripts("main"),
              ElementsAre("window.location.href = \"https://" + primary_ + "/app/?x\";"));
  EXPECT_FALSE(driver_.has_window("oauth"));

  // A developer's application on a local http server: its http pages are the way back. The
  // address is read when the pop-up opens.
  const std::string local = "http://app." + primary_ + ":8080";
  {
    ScopedEnv address("NIMBRA_URL", local + "/app/");
    ASSERT_TRUE(open("/auth/start"));
  }
  load("https://accounts.example/o");
  load(local + "/app/?y");
  EXPECT_EQ(scripts("main").back(), "window.location.href = \"" + local + "/app/?y\";");
  EXPECT_FALSE(driver_.has_window("oauth"));
}

}  // namespace
}  // namespace nimbra::testing
