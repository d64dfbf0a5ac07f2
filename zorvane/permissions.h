#pragma once
// Permission manifests, command grants and the command authority that the bridge consults
// for every page call.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/label_pattern.h"
#include "base/result.h"
#include "base/url.h"
#include "base/url_pattern.h"

namespace zorvane {

struct Permission {
  std::string identifier;  // "allow-read-watch-file"
  std::string description;
  std::vector<std::string> allow;  // commands
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::map<std::string, Permission> permissions;           // by identifier
  std::optional<std::vector<std::string>> default_set;     // permission identifiers
};

// Manifest key ("__app-acl__", "core:window", "deep-link", ...) to its manifest.
using ManifestTable = std::map<std::string, PermissionManifest>;

struct GrantOriginLocal {};
struct GrantOriginRemote {
  nimbra::UrlPattern pattern;
};
using GrantOrigin = std::variant<GrantOriginLocal, GrantOriginRemote>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<nimbra::LabelPattern> window_patterns;
  std::vector<nimbra::LabelPattern> webview_patterns;
  std::optional<uint64_t> scope_key;
};

// Command name as the page sends it, in ascending byte order, to its grants.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>>;

struct ScopeValues {
  std::vector<nimbra::Json> allow;
  std::vector<nimbra::Json> deny;
};

struct ResolvedAccess {
  bool has_app_manifest = false;
  CommandGrantTable allowed;
  CommandGrantTable denied;
  std::map<uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
};

struct CommandAuthority {
  ManifestTable manifests;
  CommandGrantTable allowed;
  CommandGrantTable denied;
  std::map<uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool has_app_manifest = false;
  mutable std::mutex lock;  // held for the lookup only
};

enum class CallOriginKind { Local, Remote };
struct CallOrigin {
  CallOriginKind kind = CallOriginKind::Local;
  std::optional<nimbra::url::Url> url;  // the calling page's address, for Remote
};

std::shared_ptr<CommandAuthority> create_command_authority(ManifestTable manifests, ResolvedAccess resolved);

// The grants of `command` that match (copies, in list order), or nothing.
std::optional<std::vector<CommandGrant>> check_command_access(const CommandAuthority& authority,
                                                              std::string_view command,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallOrigin& origin);

}  // namespace zorvane
