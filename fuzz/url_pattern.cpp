// URL-pattern compile and match. Input: "<pattern>" or "<pattern>\0<url>".
// A refusal names the pattern and one of the compiler's reasons; a grant pattern admits at
// least what the plain pattern admits; and any http(s)/ws(s)/ftp URL matches the pattern
// spelled from its own components, escaped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/url_pattern.h"
#include "fuzz/fail.h"

namespace {

using nimbra::UrlPattern;
using nimbra::url::Url;

bool known_reason(std::string_view why) {
  static constexpr std::string_view kReasons[] = {
      "not valid UTF-8",
      "no protocol (a relative pattern needs a base URL)",
      "named groups (\":name\") are not supported",
      "regular expressions (\"(...)\") are not supported",
      "groups (\"{...}\") are not supported",
      "modifiers (\"?\", \"+\") are not supported",
      "a \"\\\" at the end escapes nothing",
      "a \":\" that starts no name must be escaped as \"\\:\"",
  };
  for (auto r : kReasons) {
    if (r == why) return true;
  }
  static constexpr std::string_view kComponents[] = {"protocol", "username", "password", "hostname",
                                                     "port",     "pathname", "search",   "hash"};
  for (auto c : kComponents) {
    const std::string head = "invalid " + std::string(c) + " \"";
    if (why.starts_with(head) && why.ends_with("\"")) return true;
  }
  return false;
}

void check_refusal(const nimbra::Result<UrlPattern>& p, std::string_view pattern,
                   std::string_view input) {
  if (p.ok()) {
    if (p->text() != pattern) fail("text() is not the pattern", input, p->text());
    return;
  }
  const std::string head = "Invalid URL pattern \"" + std::string(pattern) + "\": ";
  if (!p.error().starts_with(head) || !known_reason(p.error().substr(head.size()))) {
    fail("an unexpected refusal", input, p.error());
  }
}

// Pattern syntax, and the delimiters "?" and "#" (a search or hash that begins with its own
// delimiter would otherwise lose it, as a delimiter is stripped once more in processing).
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The constructor string that names exactly this URL (user info left to match anything).
std::optional<std::string> self_pattern(const Url& u) {
  const std::string_view s = u.scheme();
  if (s != "http" && s != "https" && s != "ws" && s != "wss" && s != "ftp") return std::nullopt;
  std::string p = std::string(s) + "://" + escaped(*u.host());
  if (u.port()) p += ":" + std::to_string(*u.port());
  p += escaped(u.path());
  p += "?" + escaped(u.query().value_or(""));
  p += "#" + escaped(u.fragment().value_or(""));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view pattern = all.substr(0, nul);

  const auto plain = UrlPattern::compile(pattern);
  const auto grant = UrlPattern::compile_grant(pattern);
  check_refusal(plain, pattern, all);
  check_refusal(grant, pattern, all);
  if (plain.ok() != grant.ok()) fail("compile and compile_grant disagree on validity", all);

  const std::string_view url_text = nul == std::string_view::npos ? pattern : all.substr(nul + 1);
  std::optional<Url> url;
  if (auto u = nimbra::url::parse(url_text)) url = *u;
  if (!url) return 0;

  if (plain.ok() && plain->matches(*url) && !grant->matches(*url)) {
    fail("the grant form admits less than the plain pattern", all, url->href());
  }

  if (auto text = self_pattern(*url)) {
    for (const bool as_grant : {false, true}) {
      const auto self = as_grant ? UrlPattern::compile_grant(*text) : UrlPattern::compile(*text);
      if (!self.ok())
        fail("a URL's own pattern does not compile", all, *text + " -> " + self.error());
      if (!self->matches(*url)) fail("a URL does not match its own pattern", all, *text);
    }
  }
  return 0;
}
