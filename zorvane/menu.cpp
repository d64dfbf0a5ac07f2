// Menus: the item model the backends build from, the menu bar, and the one application-wide
// list of menu handlers that every click of every item (bar and status-icon menus) reaches.
#include <mutex>
#include <vector>

#include "zorvane/backend_internal.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

struct MenuRegistry {
  std::mutex mutex;
  std::vector<MenuHandler> handlers;
  Menu app_menu;  // kept while it is the bar
};

void dispatch_menu_click(const AppHandle& app, std::string_view id);

// Shared, not a reference: the app lets go of its state when it ends while a worker may
// still hold it.
std::shared_ptr<MenuRegistry> registry(const AppHandle& app) {
  if (manage_state(app, std::make_shared<MenuRegistry>())) {
    // First use: route the backend's item activations to the handler list.
    add_app_event_sink(app, AppEventSink{.menu_item = [](const AppHandle& a, std::string_view id) {
                         dispatch_menu_click(a, id);
                       }});
  }
  auto r = try_get_state<MenuRegistry>(app);
  return r ? r : std::make_shared<MenuRegistry>();
}

Result<void> check_items(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (!item) return nimbra::err("a menu item is missing");
  }
  return {};
}

void dispatch_menu_click(const AppHandle& app, std::string_view id) {
  std::vector<MenuHandler> handlers;
  {
    auto r = registry(app);
    std::lock_guard lock(r->mutex);
    handlers = r->handlers;  // a handler may register another one; it joins the next click
  }
  for (const auto& handler : handlers) handler(app, id);
}

}  // namespace

Result<MenuItem> create_menu_item(const AppHandle&, std::string id, std::string label, bool enabled,
                                  std::optional<std::string> accelerator) {
  MenuItemData item;
  item.kind = MenuItemData::Kind::Item;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  if (accelerator) {
    auto parsed = parse_accelerator(*accelerator);
    if (!parsed) return std::move(parsed).take_error();
    item.accelerator = std::move(*parsed);
  }
  return MenuItem(std::make_shared<const MenuItemData>(std::move(item)));
}

Result<MenuItem> create_standard_item(const AppHandle&, StandardItem kind) {
  MenuItemData item;
  item.kind = MenuItemData::Kind::Standard;
  item.standard = kind;
  return MenuItem(std::make_shared<const MenuItemData>(std::move(item)));
}

Result<MenuItem> create_submenu(const AppHandle&, std::string label, std::vector<MenuItem> items,
                                MenuRole role) {
  if (auto ok = check_items(items); !ok) return std::move(ok).take_error();
  MenuItemData item;
  item.kind = MenuItemData::Kind::Submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  item.role = role;
  return MenuItem(std::make_shared<const MenuItemData>(std::move(item)));
}

Result<Menu> create_menu(const AppHandle&, std::vector<MenuItem> items) {
  if (auto ok = check_items(items); !ok) return std::move(ok).take_error();
  return Menu(std::make_shared<const MenuData>(MenuData{std::move(items)}));
}

Result<void> set_app_menu(const AppHandle& app, Menu menu) {
  ZORVANE_MAIN_ONLY(app);
  if (!menu) return nimbra::err("no menu given");
  if (!is_main_thread(app)) return nimbra::err("set_app_menu must be called on the main thread");
  auto r = registry(app);
  if (auto set = backend_of(app).set_menu_bar(*menu); !set) return set;
  Menu old;
  {
    std::lock_guard lock(r->mutex);
    old = std::exchange(r->app_menu, std::move(menu));
  }
  return {};  // `old` (the replaced bar) is dropped here, outside the lock
}

void set_menu_handler(const AppHandle& app, MenuHandler handler) {
  ZORVANE_MAIN_ONLY(app);
  if (!handler) return;
  auto r = registry(app);
  std::lock_guard lock(r->mutex);
  r->handlers.push_back(std::move(handler));
}

}  // namespace zorvane
