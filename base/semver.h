#pragma once
// Semantic versions (SemVer 2.0.0 grammar).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nimbra {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release identifiers joined by '.', empty when none
  std::string build;  // build metadata joined by '.', empty when none

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace nimbra
