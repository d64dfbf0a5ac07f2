#pragma once
// The program's permission data: the manifests of the program and of the shell's groups and
// components, and the grant table that decides which windows and origins may call what.
#include <string_view>

#include "base/result.h"
#include "zorvane/permissions.h"

namespace nimbra::config {

// The sixteen manifests. Every command C of a manifest has the pair "allow-C" / "deny-C"
// (underscores turned into hyphens) and nothing else.
zorvane::ManifestTable build_manifest_table();

// One run of five grants (the local pages, then https on each domain and its subdomains) for
// each time a command is reached from the granted default sets and single permissions of
// `manifests`; every grant admits the windows "main" and "oauth" and compiles its own
// patterns. A pattern that does not compile is the failure.
nimbra::Result<zorvane::CommandGrantTable> build_command_grant_table(
    const zorvane::ManifestTable& manifests, std::string_view primary_domain,
    std::string_view second_domain);

}  // namespace nimbra::config
