#pragma once
#include <string_view>

namespace nimbra::hosts {

// The maker's two web domains and every subdomain of either. Byte for byte: callers pass
// hosts as the URL parser gives them (lower case for http and https).
bool is_nimbra_host(std::string_view host);

// `host` is `domain` or a subdomain of it ("." and at least one character before it).
bool is_host_or_subdomain(std::string_view host, std::string_view domain);

}  // namespace nimbra::hosts
