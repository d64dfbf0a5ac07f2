#pragma once
// Shell-style window-label patterns: "*", "?", "[...]" with ranges and "[!...]" negation,
// matched against the whole label, case-sensitive. As in the shell, a "[" without its closing
// "]" stands for itself; there is no escape character ("[*]" matches a literal "*").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace nimbra {

class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, AnyChar, AnyRun, Class } kind;
    char32_t ch = 0;                                    // Literal
    bool negated = false;                               // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class, inclusive bounds
  };
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace nimbra
