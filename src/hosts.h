#pragma once
#include <string_view>

namespace nimbra::hosts {

// The maker's two web domains and every subdomain of either. Byte for byte: callers pass
// hosts as the URL parser gives them (lower case for http and https).
bool is_nimbra_host(std::string_view host);

// `host` is `domain` or a subdomain of it ("." and at least one character before it).
bool is_host_or_subdomain(std::string_view host, std::string_view domain);

// Whether an allowed host may be reached over `scheme`: https, or also plain http when the
// application address is http itself (`plain_http`: a developer's local server). Over plain
// http anyone on the network writes the page.
bool is_trusted_scheme(std::string_view scheme, bool plain_http);
// `plain_http` for an application address of the scheme `app_scheme`.
bool plain_http_allowed(std::string_view app_scheme);

}  // namespace nimbra::hosts
