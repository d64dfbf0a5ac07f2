// The access rule with the program's real grant table, on any (command, window label,
// web-view label, page address). Input: one selector byte (below the table's size: that
// command of the table; otherwise the command is the input's last part), then
// "<window label>\0<web-view label>\0<address>\0<command>".
// A call is let through exactly when the command is in the table, the window is `main` or
// `oauth`, and the page is local or on https, without a port, on one of the two domains or a
// host ending in "." and one of them; the grants given back are the ones of that origin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.h"
#include "config/app_context.h"
#include "config/build_hosts.h"
#include "fuzz/fail.h"
#include "zorvane/permissions.h"

namespace {

using zorvane::CallOrigin;
using zorvane::CallOriginKind;

std::shared_ptr<zorvane::CommandAuthority> g_authority;
std::vector<std::string> g_names;
constexpr std::string_view kDomains[] = {nimbra::build_hosts::kPrimaryDomain,
                                         nimbra::build_hosts::kSecondDomain};
// Commands whose grants the table holds twice.
constexpr std::string_view kDoubled[] = {
    "plugin:notification|is_permission_granted", "plugin:notification|notify",
    "plugin:notification|request_permission", "plugin:window|is_maximized"};

bool maker_page(const nimbra::url::Url& url) {
  if (url.scheme() != "https" || url.port() || !url.host()) return false;
  const std::string_view host = *url.host();
  for (std::string_view d : kDomains) {
    if (host == d || host.ends_with("." + std::string(d))) return true;
  }
  return false;
}

std::vector<std::string_view> split(std::string_view s, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t nul = s.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(s.substr(0, nul));
    s.remove_prefix(nul + 1);
  }
  out.push_back(s);
  out.resize(parts);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto context = nimbra::config::build_app_context(nimbra::config::make_embedded_asset_table());
  if (!context.ok() || !context->authority) std::abort();
  g_authority = context->authority;
  for (const auto& [name, grants] : g_authority->allowed) g_names.push_back(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = split(input.substr(1), 4);
  const std::string_view window = parts[0], webview = parts[1], address = parts[2];
  const auto selector = static_cast<uint8_t>(input[0]);
  const std::string command = selector < g_names.size() ? g_names[selector] : std::string(parts[3]);

  const bool known = g_authority->allowed.count(command) > 0;
  const bool window_ok = window == "main" || window == "oauth";
  size_t copies = 1;
  for (auto d : kDoubled) copies += d == command;

  std::vector<CallOrigin> origins = {{CallOriginKind::Local, std::nullopt},
                                     {CallOriginKind::Remote, std::nullopt}};
  if (auto url = nimbra::url::parse(address)) origins.push_back({CallOriginKind::Remote, *url});

  for (const CallOrigin& origin : origins) {
    const bool local = origin.kind == CallOriginKind::Local;
    const bool origin_ok = local || (origin.url && maker_page(*origin.url));
    const bool expected = known && window_ok && origin_ok;
    const auto grants =
        zorvane::check_command_access(*g_authority, command, window, webview, origin);
    const bool allowed = grants && !grants->empty();
    if (allowed != expected) {
      fail(allowed ? "let through a call the rule refuses" : "refused a call the rule admits",
           input,
           command + " from " +
               (local        ? "local"
                : origin.url ? origin.url->href()
                             : "?"));
    }
    if (!allowed) continue;
    if (grants->size() != copies) fail("another number of matching grants", input, command);
    for (const auto& g : *grants) {
      const auto* remote = std::get_if<zorvane::GrantOriginRemote>(&g.origin);
      if (local != (remote == nullptr) || (remote && !remote->pattern.matches(*origin.url))) {
        fail("a grant of another origin came back", input, command);
      }
    }
  }
  return 0;
}
