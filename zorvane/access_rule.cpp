/*
 * Decides whether a page's command call gets through: the engine-reported Origin header is classed
 * as local or remote, then the command authority is asked whenever the rule applies. Event
 * delivery runs the same two steps on the page a window shows now, to get the origin text that a
 * delivery script compares.
 */
#include "zorvane/access_rule.h"

#include <utility>

#include "zorvane/app_impl.h"

namespace zorvane::detail {

CallOrigin classify_origin(const App& app, const std::optional<std::string>& header) {
  CallOrigin origin;
  origin.kind = CallOriginKind::Remote;
  // With no header or an unparsable one, the origin stays Remote without a url, which admitted
  // refuses outright.
  if (!header) return origin;
  auto url = nimbra::url::parse(*header);
  if (!url) return origin;
  const bool local_page =
      url->scheme() == app.local_scheme && url->host() && *url->host() == app.local_host;
  // Any page on the local scheme or the ipc scheme counts as Local, whatever its host.
  if (local_page || url->scheme() == app.local_scheme || url->scheme() == app.ipc_scheme) {
    origin.kind = CallOriginKind::Local;
    return origin;
  }
  origin.url = std::move(*url);
  return origin;
}

bool admitted(const App& app, const std::string& name, const std::string& label,
              const CallOrigin& origin) {
  const auto& authority = app.context.authority;
  const bool applies = name.starts_with(kComponentPrefix) ||
                       (authority && authority->has_app_manifest) ||
                       origin.kind == CallOriginKind::Remote;
  // The check is skipped only for a non-component command from a Local page when there is no app
  // manifest.
  if (!applies) return true;
  if (!authority || (origin.kind != CallOriginKind::Local && !origin.url)) return false;
  auto grants = check_command_access(*authority, name, label, label, origin);
  // A failed check and an empty grant list both refuse.
  return grants && !grants->empty();
}

std::optional<std::string> event_listener_origin(const AppHandle& app, const WindowRef& window) {
  auto id = window_id_of(window);
  if (!app || !id) return std::nullopt;
  auto url = nimbra::url::parse(app->backend().page_url(*id));
  if (!url) return std::nullopt;
  CallOrigin origin = classify_origin(*app, url->href());
  if (!admitted(*app, std::string(kEventListenCommand), window->label(), origin))
    return std::nullopt;
  std::string text = std::string(url->scheme()) + "://" + std::string(url->host().value_or(""));
  if (url->port()) text += ":" + std::to_string(*url->port());
  return text;
}

}  // namespace zorvane::detail
