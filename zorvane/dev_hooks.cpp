/*
 * Parses the build-time local origin and returns its scheme and host, or an error when it has no
 * non-empty host.
 */
#include "zorvane/dev_hooks.h"

#include "base/url.h"

namespace zorvane::dev_hooks {

nimbra::Result<LocalOrigin> local_origin() {
  auto url = nimbra::url::parse(kLocalOrigin);
  if (!url || !url->host() || url->host()->empty())
    return nimbra::err("the local origin " + std::string(kLocalOrigin) + " is not an address");
  return LocalOrigin{std::string(url->scheme()), std::string(*url->host())};
}

}  // namespace zorvane::dev_hooks
