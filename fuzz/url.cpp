// The URL parser on any text, alone and against a base. Input: "<input>" or "<base>\0<input>".
// A parsed URL must serialise to pure printable ASCII, parse back to itself, and agree with
// its own accessors; a failure must be one of the parser's nine texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "fuzz/fail.h"

namespace {

using nimbra::url::Url;

// Exact comparison against the parser's failure texts; a text that differs by so much as a byte
// counts as unknown.
bool known_failure(std::string_view text) {
  static constexpr std::string_view kTexts[] = {
      "empty host",
      "invalid international domain name",
      "invalid port number",
      "invalid IPv4 address",
      "invalid IPv6 address",
      "invalid domain character",
      "relative URL without a base",
      "relative URL with a cannot-be-a-base base",
      "URLs more than 4 GB are not supported",
  };
  for (auto t : kTexts) {
    if (t == text) return true;
  }
  return false;
}

// Only these five schemes have a default port. "file" is special without one, so check_url leaves
// it out of the is_special comparison.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The serialisation rebuilt from the accessors.
std::string rebuilt(const Url& u) {
  // Layout: scheme ":", then "//", user info, host and port when there is a host, then path, "?"
  // query and "#" fragment when present.
  std::string out = std::string(u.scheme()) + ":";
  if (u.host()) {
    out += "//";
    // User info appears only when either part is non-empty; a password with an empty username
    // gives ":pw@".
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) out += ":" + std::string(u.password());
      out += "@";
    }
    out += *u.host();
    if (u.port()) out += ":" + std::to_string(*u.port());
  } else if (!u.has_opaque_path() && u.path().starts_with("//")) {
    out += "/.";  // keeps a path that begins with "//" from reading back as a host
  }
  out += u.path();
  if (u.query()) out += "?" + std::string(*u.query());
  if (u.fragment()) out += "#" + std::string(*u.fragment());
  return out;
}

void check_url(const Url& u, std::string_view input) {
  const std::string& href = u.href();
  // Any byte below 0x20 or above 0x7E, so DEL and every non-ASCII byte, must have been
  // percent-encoded.
  for (char c : href) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      fail("href holds a byte outside printable ASCII", input, href);
    }
  }
  if (rebuilt(u) != href) fail("href disagrees with the accessors", input, rebuilt(u));
  // Outside "file", a URL is special exactly when its scheme has a default port.
  if (u.is_special() != default_port(u.scheme()).has_value() && u.scheme() != "file") {
    fail("is_special() disagrees with the scheme", input, href);
  }
  if (u.port() && u.port() == default_port(u.scheme())) {
    fail("a default port is stored", input, href);
  }
  // Every special URL needs a host, and only "file" may have an empty one.
  if (u.is_special() && (!u.host() || (u.host()->empty() && u.scheme() != "file"))) {
    fail("a special URL without a host", input, href);
  }
  if (u.is_special() && u.has_opaque_path()) fail("a special URL with an opaque path", input, href);
  // For the five schemes with a default port, the expected origin is scheme, "://", host, and the
  // port when one is stored.
  if (default_port(u.scheme())) {
    std::string origin = std::string(u.scheme()) + "://" + std::string(*u.host());
    if (u.port()) origin += ":" + std::to_string(*u.port());
    if (u.origin() != origin) fail("wrong origin", input, u.origin());
  }

  // Parsing the serialisation again gives the same URL.
  auto again = nimbra::url::parse(href);
  if (!again.ok()) fail("the serialisation does not parse", input, href + " -> " + again.error());
  if (again->href() != href) fail("the serialisation parses to another URL", input, again->href());
}

void check_result(const nimbra::Result<Url>& r, std::string_view input) {
  if (r.ok()) {
    check_url(*r, input);
  } else if (!known_failure(r.error())) {
    fail("a failure text outside the stated list", input, r.error());
  }
}

// Four bases parsed once, on the first call: a special URL with user info, port, query and
// fragment, a file URL, a non-special URL with a host, and one with an opaque path.
const Url& fixed_base(int which) {
  static const Url kBases[] = {
      *nimbra::url::parse("https://user:pw@nimbra.app:8443/app/inbox/x?q=1#top"),
      *nimbra::url::parse("file:///home/user/doc.pdf"),
      *nimbra::url::parse("nimbra://oauth-complete/next?x"),
      *nimbra::url::parse("mailto:someone@example.com"),
  };
  return kBases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  // The text after the first NUL is parsed alone and against each base; with no NUL the whole
  // input is.
  const std::string_view input = nul == std::string_view::npos ? all : all.substr(nul + 1);

  const auto alone = nimbra::url::parse(input);
  check_result(alone, all);

  std::optional<Url> given_base;
  if (nul != std::string_view::npos) {
    // The base text is checked like any other URL, and it joins the bases only when it parses.
    auto b = nimbra::url::parse(all.substr(0, nul));
    check_result(b, all);
    if (b.ok()) given_base = *b;
  }
  // Rounds 0 to 3 use the fixed bases and round 4 the base from the input, which is skipped when
  // there is none.
  for (int i = 0; i < 5; ++i) {
    const Url& base = i < 4 ? fixed_base(i) : *given_base;
    if (i == 4 && !given_base) break;
    const auto relative = nimbra::url::parse(input, base);
    check_result(relative, all);
    // An absolute URL of another scheme ignores the base.
    if (alone.ok() && alone->scheme() != base.scheme() &&
        (!relative.ok() || relative->href() != alone->href())) {
      fail("an absolute URL changed by a base", all,
           relative.ok() ? relative->href() : relative.error());
    }
    // Whatever parses alone also parses against any base.
    if (alone.ok() && !relative.ok()) fail("a base made a valid URL fail", all, relative.error());
  }
  return 0;
}
