#pragma once
// Shell-style window-label patterns: "*", "?", "[...]" with ranges and "[!...]" negation,
// matched against the whole label, case-sensitive.
#include <string>
#include <string_view>

#include "base/result.h"

namespace nimbra {

class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace nimbra
