#pragma once
// The built-in settings record and the application context built from it at start-up.
#include <vector>

#include "base/result.h"
#include "config/acl.h"
#include "config/assets.h"
#include "zorvane/context.h"

namespace nimbra::config {

// The whole built-in settings record; nothing comes from a file or the environment.
zorvane::AppSettings builtin_settings();

// Builds the context once per process, on start-up's context thread; `assets` moves into it.
// Fails only when a built-in conversion (the version, a grant pattern) does not parse.
nimbra::Result<zorvane::AppContext> build_app_context(EmbeddedAssetTable assets);

}  // namespace nimbra::config
