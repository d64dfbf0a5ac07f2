#include "src/hosts.h"

#include "src/build_hosts.h"

namespace nimbra::hosts {

bool is_host_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() >= domain.size() + 2 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_nimbra_host(std::string_view host) {
  return is_host_or_subdomain(host, build_hosts::kPrimaryDomain) ||
         is_host_or_subdomain(host, build_hosts::kSecondDomain);
}

}  // namespace nimbra::hosts
