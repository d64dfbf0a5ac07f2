/*
 * Decides whether a page call may run a command. create_command_authority moves the resolved
 * tables into a shared authority, and check_command_access looks the command up under the
 * authority's lock, refusing a denied command before filtering the allowed grants by origin and by
 * label.
 */
#include "zorvane/permissions.h"

#include <algorithm>

namespace zorvane {

namespace {

// A local grant takes only local calls. A remote grant takes only remote calls that carry an
// address matching its pattern, so a remote call without a url never matches.
bool origin_matches(const GrantOrigin& granted, const CallOrigin& call) {
  if (std::holds_alternative<GrantOriginLocal>(granted)) {
    return call.kind == CallOriginKind::Local;
  }
  return call.kind == CallOriginKind::Remote && call.url &&
         std::get<GrantOriginRemote>(granted).pattern.matches(*call.url);
}

bool any_matches(const std::vector<nimbra::LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const nimbra::LabelPattern& p) { return p.matches(label); });
}

}  // namespace

std::shared_ptr<CommandAuthority> create_command_authority(ManifestTable manifests,
                                                           ResolvedAccess resolved) {
  auto authority = std::make_shared<CommandAuthority>();
  authority->manifests = std::move(manifests);
  authority->allowed = std::move(resolved.allowed);
  authority->denied = std::move(resolved.denied);
  authority->command_scopes = std::move(resolved.command_scopes);
  authority->global_scopes = std::move(resolved.global_scopes);
  authority->has_app_manifest = resolved.has_app_manifest;
  return authority;
}

std::optional<std::vector<CommandGrant>> check_command_access(const CommandAuthority& authority,
                                                              std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallOrigin& origin) {
  std::lock_guard guard(authority.lock);
  // Denial wins: a command listed in denied is refused even when allowed has grants for it.
  if (authority.denied.contains(command)) return std::nullopt;
  auto entry = authority.allowed.find(command);
  if (entry == authority.allowed.end()) return std::nullopt;

  std::vector<CommandGrant> matching;
  for (const CommandGrant& grant : entry->second) {
    // Either list matching is enough, with web-view patterns tried first; a grant whose two
    // pattern lists are both empty never matches.
    if (origin_matches(grant.origin, origin) &&
        (any_matches(grant.webview_patterns, webview_label) ||
         any_matches(grant.window_patterns, window_label))) {
      matching.push_back(grant);
    }
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

}  // namespace zorvane
