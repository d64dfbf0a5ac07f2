/*
 * Parses and prints semantic versions. parse cuts off build metadata at the first '+', then the
 * pre-release at the first '-' of what is left, and reads the rest as three dot-separated numbers.
 * Each helper returns an error text or nullopt, and parse prefixes any text with the whole input.
 * to_string joins the parts again, adding '-' and '+' only for non-empty parts.
 */
#include "base/semver.h"

#include <optional>

namespace nimbra {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric identifier: "0" or digits without a leading zero, fitting in 64 bits.
std::optional<std::string> parse_number(std::string_view digits, const char* what,
                                        uint64_t& value) {
  if (digits.empty()) return std::string(what) + " version is missing";
  for (const char c : digits) {
    if (!is_digit(c)) return std::string(what) + " version is not a number";
  }
  if (digits.size() > 1 && digits[0] == '0') {
    return std::string(what) + " version has a leading zero";
  }
  value = 0;
  for (const char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying: with d = 5, any value above (2^64 - 1 - 5) / 10 would wrap once
    // times 10 plus 5.
    if (value > (UINT64_MAX - d) / 10) return std::string(what) + " version is too large";
    value = value * 10 + d;
  }
  return std::nullopt;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release, numeric ones
// must not have leading zeros.
std::optional<std::string> check_identifiers(std::string_view text, bool pre_release) {
  const char* part = pre_release ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // Without a further dot the identifier runs to the end; otherwise it stops before the dot, so
    // "a..b" yields an empty second identifier.
    const std::string_view id = text.substr(start, dot == text.npos ? text.npos : dot - start);
    if (id.empty()) return std::string("empty identifier in ") + part;
    bool numeric = true;
    for (const char c : id) {
      if (!is_identifier_char(c)) {
        return std::string("invalid character '") + c + "' in " + part;
      }
      numeric = numeric && is_digit(c);
    }
    // Only all-digit identifiers such as "01" are refused; "0a" passes because it is not numeric.
    if (pre_release && numeric && id.size() > 1 && id[0] == '0') {
      return "numeric pre-release identifier \"" + std::string(id) + "\" has a leading zero";
    }
    if (dot == text.npos) return std::nullopt;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const auto fail = [&](const std::string& why) {
    return err("Invalid version \"" + std::string(text) + "\": " + why);
  };
  SemVer v;
  std::string_view rest = text;
  if (const size_t plus = rest.find('+'); plus != rest.npos) {
    v.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (auto why = check_identifiers(v.build, false)) return fail(*why);
  }
  // The '-' is searched only before the '+', so a hyphen in build metadata, as in "1.0.0+a-b",
  // stays there.
  if (const size_t minus = rest.find('-'); minus != rest.npos) {
    v.pre = rest.substr(minus + 1);
    rest = rest.substr(0, minus);
    if (auto why = check_identifiers(v.pre, true)) return fail(*why);
  }
  const size_t dot1 = rest.find('.');
  const size_t dot2 = dot1 == rest.npos ? rest.npos : rest.find('.', dot1 + 1);
  if (dot2 == rest.npos) return fail("expected major.minor.patch");
  const struct {
    std::string_view digits;
    const char* what;
    uint64_t& value;
  } numbers[] = {{rest.substr(0, dot1), "major", v.major},
                 {rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor", v.minor},
                 {rest.substr(dot2 + 1), "patch", v.patch}};
  for (const auto& n : numbers) {
    if (auto why = parse_number(n.digits, n.what, n.value)) return fail(*why);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) s += '-' + pre;
  if (!build.empty()) s += '+' + build;
  return s;
}

}  // namespace nimbra
