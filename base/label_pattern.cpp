#include "base/label_pattern.h"

#include <cstdint>

#include "base/json.h"

namespace nimbra {
namespace {

// Decodes the code point at `i` of text already known to be valid UTF-8, advancing `i`.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[k])); };
  const char32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0) {
    i += 2;
    return (c & 0x1F) << 6 | (b(i - 1) & 0x3F);
  }
  if (c < 0xF0) {
    i += 3;
    return (c & 0x0F) << 12 | (b(i - 2) & 0x3F) << 6 | (b(i - 1) & 0x3F);
  }
  i += 4;
  return (c & 0x07) << 18 | (b(i - 3) & 0x3F) << 12 | (b(i - 2) & 0x3F) << 6 | (b(i - 1) & 0x3F);
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  if (!is_valid_utf8(pattern)) return err("Invalid window-label pattern: not valid UTF-8");
  LabelPattern p;
  p.text_ = pattern;
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t start = i;
    const char32_t c = next_code_point(pattern, i);
    if (c == '*') {
      // A run of stars is one star.
      if (p.tokens_.empty() || p.tokens_.back().kind != Token::AnyRun) {
        p.tokens_.push_back({Token::AnyRun});
      }
      continue;
    }
    if (c == '?') {
      p.tokens_.push_back({Token::AnyChar});
      continue;
    }
    if (c == '[') {
      // "[" ["!"] ["]"] items "]": a "]" right after the opening (and its "!") is a member; an
      // item "a-b" is a range unless the "-" is last.
      Token cls{Token::Class};
      size_t j = i;
      if (j < pattern.size() && pattern[j] == '!') {
        cls.negated = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < pattern.size()) {
        if (pattern[j] == ']' && !first) {
          ++j;
          closed = true;
          break;
        }
        first = false;
        const char32_t lo = next_code_point(pattern, j);
        char32_t hi = lo;
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
          ++j;
          hi = next_code_point(pattern, j);
        }
        cls.ranges.emplace_back(lo, hi);
      }
      if (closed) {
        p.tokens_.push_back(std::move(cls));
        i = j;
        continue;
      }
      i = start + 1;  // unclosed: the "[" is an ordinary character
    }
    p.tokens_.push_back({Token::Literal, c});
  }
  return p;
}

bool LabelPattern::matches(std::string_view label) const {
  if (!is_valid_utf8(label)) return false;
  const auto one = [&](const Token& t, char32_t c) {
    switch (t.kind) {
      case Token::Literal:
        return t.ch == c;
      case Token::AnyChar:
        return true;
      case Token::Class: {
        bool in = false;
        for (const auto& [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
        return in != t.negated;
      }
      case Token::AnyRun:
        break;
    }
    return false;
  };
  // Classic glob walk: on a mismatch, go back to the last star and let it take one more
  // character. Every other token takes exactly one, so this never needs more than that star.
  size_t t = 0, s = 0;
  size_t star_t = tokens_.size(), star_s = 0;
  while (s < label.size() || t < tokens_.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::AnyRun) {
      star_t = t++;
      star_s = s;
      continue;
    }
    if (t < tokens_.size() && s < label.size()) {
      size_t next = s;
      const char32_t c = next_code_point(label, next);
      if (one(tokens_[t], c)) {
        ++t;
        s = next;
        continue;
      }
    }
    if (star_t == tokens_.size() || star_s >= label.size()) return false;
    next_code_point(label, star_s);
    t = star_t + 1;
    s = star_s;
  }
  return true;
}

}  // namespace nimbra
