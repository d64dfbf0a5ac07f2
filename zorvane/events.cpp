// Events: native listeners by name, delivered on the main thread in registration order, and
// the page listeners (window.__ZORVANE__.event) of every window whose page the access rule
// lets listen, through a page script.
#include <mutex>
#include <utility>
#include <vector>

#include "zorvane/access_rule.h"
#include "zorvane/backend_internal.h"
#include "zorvane/events.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

struct EventRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, EventHandler>> listeners;
};

std::shared_ptr<EventRegistry> registry(const AppHandle& app) {
  (void)manage_state(app, std::make_shared<EventRegistry>());
  return try_get_state<EventRegistry>(app);
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The script that delivers an event to a page's listeners, in its two parts: the test that
// the shell's page API is there, and the delivery, which runs only when that test holds. The
// test of the page's location goes between them.
struct EventScript {
  std::string api_present;
  std::string delivery;
};

EventScript event_script(std::string_view event, const Json& payload) {
  return {"window.__ZORVANE__&&", "window.__ZORVANE__.event&&window.__ZORVANE__.event._deliver(" +
                                      dump(Json(std::string(event))) + "," + dump(payload) + ");"};
}

// The delivery script run only while the page's own location is still `origin`.
std::string checked_in_page(const EventScript& script, const std::string& origin) {
  return script.api_present + "location.protocol+'//'+location.host===" + Json(origin).dump() +
         "&&" + script.delivery;
}

}  // namespace

namespace detail {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace detail

std::string page_event_script(std::string_view event, const Json& payload) {
  auto script = event_script(event, payload);
  return script.api_present + script.delivery;
}

void listen_event(const AppHandle& app, std::string event, EventHandler handler) {
  if (!app || !handler) return;
  auto r = registry(app);
  if (!r) return;
  std::lock_guard lock(r->mutex);
  r->listeners.emplace_back(std::move(event), std::move(handler));
}

Result<void> emit_event(const AppHandle& app, std::string_view event, const Json& payload) {
  if (!detail::valid_event_name(event))
    return nimbra::err("invalid event name `" + std::string(event) +
                       "`: use letters, digits, '-', '/', ':' and '_'");
  std::string payload_json = dump(payload);
  auto script = event_script(event, payload);
  return post_to_main(app, [app, name = std::string(event), payload_json = std::move(payload_json),
                            script = std::move(script)] {
    std::vector<EventHandler> matching;
    if (auto r = registry(app)) {
      std::lock_guard lock(r->mutex);
      for (const auto& [listened, handler] : r->listeners)
        if (listened == name) matching.push_back(handler);
    }
    for (const auto& handler : matching) handler(payload_json);
    for (const auto& window : all_windows(app)) {
      // The address the backend reports may already be that of a document still loading;
      // the page checks its own location again, so that the document it leaves (or
      // one that has not yet been replaced) hears nothing meant for another.
      auto origin = detail::event_listener_origin(app, window);
      if (!origin) continue;
      (void)run_page_script(window, checked_in_page(script, *origin));
    }
  });
}

void register_deep_link_listener(const AppHandle& app, EventHandler handler) {
  listen_event(app, std::string(kDeepLinkEvent), std::move(handler));
}

Result<std::optional<std::vector<Url>>> get_launch_urls(const AppHandle& app) {
  if (!app) return nimbra::err("the application is not running");
  std::vector<Url> urls;
  for (const auto& text : backend_of(app).launch_links())
    if (auto url = nimbra::url::parse(text)) urls.push_back(std::move(*url));
  if (urls.empty()) return std::optional<std::vector<Url>>();
  return std::optional<std::vector<Url>>(std::move(urls));
}

}  // namespace zorvane
