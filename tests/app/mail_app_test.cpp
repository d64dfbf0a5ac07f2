// The default mail application: the default rule, the bounded read of the handler and the
// two commands end to end.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/default_mail_app.h"
#include "tests/app/commands_fixture.h"

namespace nimbra::default_mail_app {
namespace {

namespace fs = std::filesystem;

std::string status(bool is_default) {
  return std::string(R"({"supported":true,"isDefault":)") + (is_default ? "true" : "false") +
         R"(,"opensSystemSettings":false})";
}

using MailApp = nimbra::testing::HeadlessApp;

TEST_F(MailApp, StatusFollowsTheDefaultRule) {
  const struct {
    std::optional<std::string> handler;
    bool is_default;
  } cases[] = {
      // clang-format off
      {"ai.nimbra.mail", true},
      {"AI.NIMBRA.MAIL", true},  // ASCII capitals are folded
      {"Ai.Nimbra.Mail", true},
      {"ai.nimbra.mail.beta", false},  // longer
      {"ai.nimbra.mai", false},
      {"org.other.mail", false},
      {std::nullopt, false},
      {std::string(512, 'a'), false},  // too long to read: none
      // clang-format on
  };
  for (const auto& c : cases) {
    driver_.set_default_handler("mailto", c.handler);
    EXPECT_EQ(answer_of("default_mail_app_status"), status(c.is_default))
        << c.handler.value_or("(none)");
  }
}

TEST(MailAppRule, HandlerReadIsBoundedAndFoldsAsciiOnly) {
  EXPECT_EQ(bounded_handler(std::string(511, 'a')), std::string(511, 'a'));
  EXPECT_EQ(bounded_handler(std::string(512, 'a')), std::nullopt);  // no room for the zero
  EXPECT_EQ(bounded_handler(std::string("ai.nimbra.mail\0x", 16)), "ai.nimbra.mail");
  EXPECT_EQ(bounded_handler("ai.nimbra.\xFF"), std::nullopt);

  const std::string long_id(600, 'b');
  EXPECT_TRUE(is_default(long_id, long_id));
  EXPECT_FALSE(is_default(std::nullopt, "ai.nimbra.mail"));
  EXPECT_FALSE(is_default("\xC3\x89.mail", "\xC3\xA9.mail"));  // É and é: not ASCII, not folded
  EXPECT_FALSE(is_default("ai_nimbra_mail", "ai.nimbra.mail"));
}

TEST_F(MailApp, SetMakesThisAppTheHandlerAndReadsItBack) {
  driver_.set_default_handler("mailto", "org.other.mail");
  EXPECT_EQ(answer_of("set_default_mail_app"), status(true));
  EXPECT_EQ(driver_.default_handler("mailto"), "ai.nimbra.mail");

  driver_.set_default_handler("mailto", "org.other.mail");
  driver_.fail_default_handler_set("-54");
  EXPECT_EQ(answer_of("set_default_mail_app"), "rejected: macOS refused the change (OSStatus -54)");
  driver_.fail_default_handler_set("Failed to create the association");
  EXPECT_EQ(answer_of("set_default_mail_app"), "rejected: macOS refused the change (OSStatus -1)");
  EXPECT_EQ(driver_.default_handler("mailto"), "org.other.mail");
}

}  // namespace
}  // namespace nimbra::default_mail_app
