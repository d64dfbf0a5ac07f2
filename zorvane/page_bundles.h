#pragma once
// The shell's page API bundles, embedded at build time from zorvane/page/core.js and each
// component's script in zorvane/components/, in the order they must run: the shell's core.js
// first, then the five components' bundles.
#include <string_view>
#include <vector>

namespace zorvane {

std::vector<std::string_view> page_api_bundles();

}  // namespace zorvane
