#pragma once
// Shared pieces of the shell core's tests: a small grant table of their own and a context.
#include <memory>
#include <string>
#include <vector>

#include "zorvane/headless/headless_driver.h"
#include "zorvane/permissions.h"

namespace zorvane::core_test {

// Each command granted to the windows main and oauth, from the shell's local pages and from
// https pages on nimbra.app and its subdomains.
inline std::shared_ptr<CommandAuthority> test_authority(const std::vector<std::string>& commands,
                                                        bool has_app_manifest = true) {
  CommandGrantTable table;
  for (const auto& name : commands) {
    std::vector<CommandGrant> grants;
    for (const char* origin : {"", "https://nimbra.app/*", "https://*.nimbra.app/*"}) {
      CommandGrant grant;
      if (*origin)
        grant.origin = GrantOriginRemote{nimbra::UrlPattern::compile_grant(origin).value()};
      else
        grant.origin = GrantOriginLocal{};
      grant.window_patterns = {nimbra::LabelPattern::compile("main").value(),
                               nimbra::LabelPattern::compile("oauth").value()};
      grants.push_back(std::move(grant));
    }
    table[name] = std::move(grants);
  }
  ResolvedAccess resolved;
  resolved.allowed = std::move(table);
  resolved.has_app_manifest = has_app_manifest;
  return create_command_authority({}, std::move(resolved));
}

inline AppContext test_context(std::shared_ptr<CommandAuthority> authority = nullptr) {
  AppContext context;
  context.app_settings.identifier = "ai.nimbra.test";
  context.authority = std::move(authority);
  return context;
}

inline WindowOptions window_named(std::string label) {
  WindowOptions options;
  options.label = std::move(label);
  return options;
}

}  // namespace zorvane::core_test
