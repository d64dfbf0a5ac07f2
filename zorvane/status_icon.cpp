// Status icons: the PNG is decoded before anything is made, so undecodable data leaves no
// icon behind; each icon's handler gets that icon's events, and its menu handler joins the
// application-wide list.
#include <map>
#include <mutex>

#include "zorvane/backend_internal.h"
#include "zorvane/png.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

struct IconRegistry {
  std::mutex mutex;
  StatusIconId next_id = 1;
  struct Entry {
    IconHandler handler;
    Menu menu;
  };
  std::map<StatusIconId, Entry> icons;
};

std::shared_ptr<IconRegistry> registry(const AppHandle& app) {
  if (manage_state(app, std::make_shared<IconRegistry>())) {
    add_app_event_sink(
        app, AppEventSink{.icon = [](const AppHandle& a, StatusIconId id, const IconEvent& event) {
          IconHandler handler;
          {
            auto r = try_get_state<IconRegistry>(a);
            if (!r) return;
            std::lock_guard lock(r->mutex);
            auto it = r->icons.find(id);
            if (it == r->icons.end()) return;
            handler = it->second.handler;
          }
          if (handler) handler(a, event);
        }});
  }
  auto r = try_get_state<IconRegistry>(app);
  return r ? r : std::make_shared<IconRegistry>();
}

}  // namespace

Result<void> create_status_icon(const AppHandle& app, StatusIconOptions options) {
  ZORVANE_MAIN_ONLY(app);
  if (!is_main_thread(app))
    return nimbra::err("create_status_icon must be called on the main thread");
  auto image = decode_png(options.png);
  if (!image) return std::move(image).take_error();

  auto r = registry(app);
  StatusIconId id;
  {
    std::lock_guard lock(r->mutex);
    id = r->next_id++;
    // In place before the backend makes the icon, so that no early event is lost.
    r->icons[id] = {std::move(options.icon_handler), options.menu};
  }
  StatusIconSpec spec;
  spec.rgba = std::move(image->rgba);
  spec.width = image->width;
  spec.height = image->height;
  spec.tooltip = std::move(options.tooltip);
  spec.menu = std::move(options.menu);
  spec.menu_on_left_click = options.menu_on_left_click;
  if (auto made = backend_of(app).create_status_icon(id, spec); !made) {
    std::lock_guard lock(r->mutex);
    r->icons.erase(id);
    return made;
  }
  if (options.menu_handler) set_menu_handler(app, std::move(options.menu_handler));
  return {};
}

}  // namespace zorvane
