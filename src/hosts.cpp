/*
 * Host and scheme checks for the application's allowed addresses, all plain byte comparisons.
 */
#include "src/hosts.h"

#include "src/build_hosts.h"

namespace nimbra::hosts {

bool is_host_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The size bound demands a dot and one character before it: with domain example.com,
  // a.example.com passes, while .example.com and badexample.com fail.
  return host.size() >= domain.size() + 2 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_trusted_scheme(std::string_view scheme, bool plain_http) {
  return scheme == "https" || (plain_http && scheme == "http");
}

bool plain_http_allowed(std::string_view app_scheme) {
  return app_scheme == "http";
}

bool is_nimbra_host(std::string_view host) {
  return is_host_or_subdomain(host, build_hosts::kPrimaryDomain) ||
         is_host_or_subdomain(host, build_hosts::kSecondDomain);
}

}  // namespace nimbra::hosts
