#pragma once
// Permission manifests, command grants and the command authority that the bridge consults
// for every page call.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/label_pattern.h"
#include "base/result.h"
#include "base/url.h"
#include "base/url_pattern.h"

namespace zorvane {

// One permission of a manifest: the bare command names (`close`, not `plugin:window|close`)
// it allows and denies.
struct Permission {
  std::string identifier;  // "allow-read-watch-file"; equal to its key in the manifest
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nimbra::Json>> scope_allow;
  std::optional<std::vector<nimbra::Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<uint64_t> version;
};

// A named set of permissions. A member is a permission identifier of the same manifest
// ("allow-notify") or another manifest's set, "<manifest key>:<set identifier>"
// ("core:window:default").
struct PermissionSet {
  std::string identifier;  // "default" for a manifest's default set
  std::string description;
  std::vector<std::string> members;  // in stored order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;  // by identifier
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nimbra::Json> global_scope_schema;
};

// Manifest key ("__app-acl__", "core:window", "deep-link", ...) to its manifest.
using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// Where a granted call may come from: the shell's local pages, or pages whose address
// matches a URL pattern.
struct GrantOriginLocal {};
struct GrantOriginRemote {
  nimbra::UrlPattern pattern;
};
using GrantOrigin = std::variant<GrantOriginLocal, GrantOriginRemote>;

// One way a command may be called. The call must come from the origin and from a window or
// web view whose label one of the patterns matches.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<nimbra::LabelPattern> window_patterns;
  std::vector<nimbra::LabelPattern> webview_patterns;
  std::optional<uint64_t> scope_key;  // into CommandAuthority::command_scopes
};

// Command name as the page sends it, in ascending byte order, to its grants.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeValues {
  std::vector<nimbra::Json> allow;
  std::vector<nimbra::Json> deny;
};

struct ResolvedAccess {
  bool has_app_manifest = false;
  CommandGrantTable allowed;
  CommandGrantTable denied;
  std::map<uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
};

struct CommandAuthority {
  ManifestTable manifests;
  CommandGrantTable allowed;
  CommandGrantTable denied;
  std::map<uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  bool has_app_manifest = false;
  std::map<uint64_t, nimbra::Json> scope_cache;  // filled on demand; empty at start
  mutable std::mutex lock;                       // held for the lookup only
};

enum class CallOriginKind { Local, Remote };
struct CallOrigin {
  CallOriginKind kind = CallOriginKind::Local;
  std::optional<nimbra::url::Url> url;  // the calling page's address, for Remote
};

// Takes the tables over unchanged.
std::shared_ptr<CommandAuthority> create_command_authority(ManifestTable manifests,
                                                           ResolvedAccess resolved);

// The grants of `command` that match the call (copies, in list order), or nothing: nothing
// when `denied` holds the command, when `allowed` does not, or when no grant matches. A
// grant matches when its origin matches (both local; or both remote and the calling page's
// address matches the pattern) and a web-view pattern matches `webview_label` or a window
// pattern matches `window_label`. Takes the authority's lock for the lookup.
std::optional<std::vector<CommandGrant>> check_command_access(const CommandAuthority& authority,
                                                              std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallOrigin& origin);

}  // namespace zorvane
