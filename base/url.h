#pragma once
// WHATWG URL parser. parse() gives a URL or one of the parser's failure texts:
// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nimbra::url {

class Url {
 public:
  // The serialisation ("href").
  const std::string& href() const { return href_; }
  // Lower-case scheme without ':'.
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // nullopt: the URL has no host; "" : an empty host (e.g. "file:///x").
  std::optional<std::string_view> host() const;
  // An explicit port; a scheme's default port is never stored.
  std::optional<uint16_t> port() const;
  // The serialised path ("/a/b", or the opaque path of "mailto:x").
  std::string_view path() const;
  bool has_opaque_path() const;
  // Without the leading '?' / '#'; nullopt when absent (distinct from empty).
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // ASCII serialisation of the origin ("https://a.b:8080", or "null" for opaque origins).
  std::string origin() const;
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  std::string href_;
  // Component boundaries in href_, set by the parser. The query, when present, lies between
  // path_end_ + 1 and query_end_; the fragment, when present, runs from query_end_ + 1 to the end.
  uint32_t scheme_end_ = 0, username_start_ = 0, username_end_ = 0, password_start_ = 0,
           password_end_ = 0, host_start_ = 0, host_end_ = 0, path_start_ = 0, path_end_ = 0,
           query_end_ = 0;
  std::optional<uint16_t> port_;
  bool has_host_ = false, opaque_path_ = false, has_query_ = false, has_fragment_ = false,
       special_ = false;
};

Result<Url> parse(std::string_view input);
Result<Url> parse(std::string_view input, const Url& base);

// UTS #46 "domain to ASCII" as the URL Standard asks; failure text as parse() gives it.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace nimbra::url
