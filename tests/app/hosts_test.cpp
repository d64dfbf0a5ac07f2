#include "src/hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "src/build_hosts.h"

namespace {

using nimbra::build_hosts::kPrimaryDomain;
using nimbra::build_hosts::kSecondDomain;
using nimbra::hosts::is_nimbra_host;

TEST(HostsTest, MakerHostsAreTheTwoDomainsAndTheirSubdomains) {
  const std::string primary(kPrimaryDomain), second(kSecondDomain);
  const struct {
    std::string host;
    bool maker;
  } cases[] = {
      {primary, true},
      {second, true},
      {"a." + primary, true},
      {"deep.sub." + second, true},
      {"", false},
      {primary + ".", false},           // trailing dot
      {"x" + primary, false},           // glued to the front without a dot
      {"." + primary, false},           // a dot with nothing before it
      {primary.substr(1), false},       // shorter
      {primary + ".evil.test", false},  // the domain as a prefix
  };
  for (const auto& c : cases) EXPECT_EQ(is_nimbra_host(c.host), c.maker) << '"' << c.host << '"';
}

}  // namespace
