#pragma once
// URL-pattern matching, the subset the command grant table needs: constructor-string
// patterns whose components are literal text and "*" wildcards (a hostname may begin with
// "*."). Any other pattern syntax is refused at compile time.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"

namespace nimbra {

class UrlPattern {
 public:
  // Compiles as the URL Pattern Standard does for a constructor string.
  static Result<UrlPattern> compile(std::string_view constructor_string);
  // As compile(), with the grant table's fix-ups: an absent or empty search or hash becomes
  // "*", an absent or empty path or a path of exactly "/" becomes "*".
  static Result<UrlPattern> compile_grant(std::string_view constructor_string);

  bool matches(const url::Url& url) const;
  const std::string& text() const { return text_; }

 private:
  static Result<UrlPattern> build(std::string_view constructor_string, bool grant);

  std::string text_;
  // Per-component compiled parts (implementation detail).
  struct Component {
    // As a pattern string: literal text (special characters escaped with '\\') and '*'
    // wildcards, already canonicalised.
    std::string pattern;
    // The same as runs of literal text; a '*' stands between each two.
    std::vector<std::string> literals;
    bool matches(std::string_view value) const;
  };
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
  friend struct UrlPatternAccess;
};

}  // namespace nimbra
