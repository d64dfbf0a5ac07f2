// Window-label patterns against a small independent matcher: the same grammar read on code
// points, matched by dynamic programming instead of the star-backtracking walk.
// Input: "<pattern>\0<label>" (no NUL: the pattern is also the label).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/label_pattern.h"
#include "fuzz/fail.h"

namespace {

// Strict UTF-8 (no overlongs, surrogates or code points past U+10FFFF) to code points.
std::optional<std::u32string> decode(std::string_view s) {
  // The lead byte sets the length and the smallest value that length may encode, and that floor
  // refuses overlongs: C0 80 decodes to 0, below 0x80.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t n;
    char32_t c, min;
    if (b0 < 0x80) {
      n = 1, c = b0, min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut short by the end of the text refuses the whole text.
    if (i + n > s.size()) return std::nullopt;
    // Each continuation byte must be 10xxxxxx and adds six bits; E2 82 AC gives 0x2, then 0x82,
    // then 0x20AC, which is at least 0x800 and is kept.
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out += c;
    i += n;
  }
  return out;
}

// One pattern element: Char is a single literal code point, One any single code point, Run any
// stretch (empty included), and Set a bracket list of inclusive ranges that may be negated.
struct Item {
  enum Kind { Char, One, Run, Set } kind;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  // Run is never passed here, as reference_match handles it apart. For a Set, comparing in with
  // negated flips membership: [!a-c] on 'b' finds it in range, and the negation turns that into
  // false.
  bool takes(char32_t c) const {
    if (kind == One) return true;
    if (kind == Char) return c == ch;
    bool in = false;
    for (auto [lo, hi] : ranges) in = in || (lo <= c && c <= hi);
    return in != negated;
  }
};

// "*" any run, "?" one character, "[" ["!"] member... "]" where the first member may be "]"
// and "x-y" is a range unless the "-" stands right before the "]"; an unclosed "[" is itself.
std::vector<Item> parse(const std::u32string& p) {
  std::vector<Item> items;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') {
      items.push_back({Item::Run});
    } else if (p[i] == U'?') {
      items.push_back({Item::One});
    } else if (p[i] == U'[') {
      Item set{Item::Set};
      size_t j = i + 1;
      // "!" negates only when it directly follows "[".
      if (j < p.size() && p[j] == U'!') set.negated = true, ++j;
      const size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        // A "]" in the first member place is a member, so "[]a]" holds "]" and "a".
        if (p[j] == U']' && j != first) {
          closed = true;
          break;
        }
        char32_t lo = p[j], hi = p[j];
        // A range needs a character after "-" other than "]", so "[a-]" holds "a" and "-". A
        // reversed range such as z-a has lo above hi and holds nothing.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          hi = p[j + 2];
          j += 2;
        }
        set.ranges.emplace_back(lo, hi);
        ++j;
      }
      // An unclosed "[" becomes a literal and i is left where it was, so the characters after it
      // are read again as ordinary items: "[ab" gives "[", "a", "b".
      if (closed) {
        items.push_back(std::move(set));
        i = j;
      } else {
        items.push_back({Item::Char, U'['});
      }
    } else {
      items.push_back({Item::Char, p[i]});
    }
  }
  return items;
}

// Walks the items once each over a table of label prefixes, so the cost is items times label
// length, with no backtracking.
bool reference_match(const std::vector<Item>& items, const std::u32string& label) {
  // can[j]: the items so far can take exactly the first j characters.
  std::vector<char> can(label.size() + 1, 0);
  can[0] = 1;
  for (const Item& it : items) {
    std::vector<char> next(label.size() + 1, 0);
    for (size_t j = 0; j <= label.size(); ++j) {
      if (it.kind == Item::Run) {
        // A Run reaches j either by taking nothing (can[j]) or by taking one more character after
        // reaching j-1 in this same row. For "a*" on "ab", can after "a" is [0,1,0] and the Run
        // row becomes [0,1,1], so it matches.
        next[j] = can[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = j > 0 && can[j - 1] && it.takes(label[j - 1]);
      }
    }
    can.swap(next);
  }
  return can[label.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // With no NUL, substr(0, npos) takes the whole input as the pattern.
  const size_t nul = all.find('\0');
  const std::string_view pattern = all.substr(0, nul);
  const std::string_view label = nul == std::string_view::npos ? pattern : all.substr(nul + 1);

  const auto compiled = nimbra::LabelPattern::compile(pattern);
  const auto pattern_points = decode(pattern);
  if (!pattern_points) {
    if (compiled.ok()) fail("a pattern that is not UTF-8 compiled", all);
    // A pattern that is not UTF-8 must be refused with exactly this text and no other.
    if (compiled.error() != "Invalid window-label pattern: not valid UTF-8") {
      fail("an unexpected refusal", all, compiled.error());
    }
    return 0;
  }
  if (!compiled.ok()) fail("a valid pattern was refused", all, compiled.error());
  if (compiled->text() != pattern) fail("text() is not the pattern", all, compiled->text());

  const auto label_points = decode(label);
  // A label that does not decode is never expected to match, whatever the pattern.
  const bool expected = label_points && reference_match(parse(*pattern_points), *label_points);
  if (compiled->matches(label) != expected) {
    fail(expected ? "a label the pattern should match was refused"
                  : "a label the pattern should not match was admitted",
         all);
  }
  return 0;
}
