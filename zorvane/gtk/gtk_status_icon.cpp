// Status icons: each is a StatusNotifierItem of our own on the session bus, with its menu
// exported over com.canonical.dbusmenu. Desktop panels (the tray hosts) find it through the
// StatusNotifierWatcher and call Activate on a left click, ContextMenu on a right click; both
// reach the icon handler as clicks, so a left click can do what the program wants. A host
// that may hand focus on gives its activation token first (ProvideXdgActivationToken), for
// the window the click brings forward.
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Where hosts look for the item behind a registered bus name.
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";

constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

struct StatusIcons {
  struct Icon {
    StatusIcons* owner = nullptr;
    StatusIconId id = 0;
    std::string bus_name;     // org.kde.StatusNotifierItem-<pid>-<id>
    std::string object_path;  // the item
    std::string menu_path;    // its dbusmenu
    std::string item_id;      // the Id property
    std::string title;
    std::string tooltip;
    std::string argb;  // the image as ARGB32, network byte order
    int width = 0, height = 0;
    bool item_is_menu = false;
    GtkWidget* menu = nullptr;  // ours (sunk); the context menu and the dbusmenu's source
    DbusmenuServer* menu_server = nullptr;
    guint object_id = 0, own_id = 0, watch_id = 0;
    guint dropped_signal = 0;       // the watcher's StatusNotifierItemUnregistered
    guint check_timer = 0;          // the look whether the watcher still lists the item
    GCancellable* calls = nullptr;  // our calls to the watcher; cancelled with the icon
    bool name_owned = false;
    bool watcher_present = false;
    bool watcher_seen = false;  // the watcher has been there at least once
    int registrations = 0;      // with the watcher there now

    ~Icon() {
      if (calls) {
        g_cancellable_cancel(calls);
        g_object_unref(calls);
      }
      if (check_timer) g_source_remove(check_timer);
      if (dropped_signal) g_dbus_connection_signal_unsubscribe(owner->bus, dropped_signal);
      if (watch_id) g_bus_unwatch_name(watch_id);
      if (own_id) g_bus_unown_name(own_id);
      if (object_id && owner->bus) g_dbus_connection_unregister_object(owner->bus, object_id);
      if (menu_server) g_object_unref(menu_server);
      if (menu) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
      }
    }
  };

  GtkBackend::State* state = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  bool said_no_watcher = false;
  bool said_dropped = false;
  std::map<StatusIconId, std::unique_ptr<Icon>> icons;

  ~StatusIcons() {
    icons.clear();
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }

  // Once a run: the icons stay usable, and register whenever a watcher appears.
  void say_no_watcher() {
    if (said_no_watcher) return;
    said_no_watcher = true;
    std::fputs(
        "zorvane: no StatusNotifierWatcher on the D-Bus session bus; the status icon cannot be "
        "shown\n",
        stderr);
  }

  void say_dropped() {
    if (said_dropped) return;
    said_dropped = true;
    std::fputs(
        "zorvane: the StatusNotifierWatcher does not keep the status icon after it registered "
        "again; the status icon cannot be shown\n",
        stderr);
  }
};

void StatusIconsDeleter::operator()(StatusIcons* icons) const {
  delete icons;
}

namespace {

using Icon = StatusIcons::Icon;

GVariant* pixmaps_of(const Icon& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon.width > 0) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(),
                                                icon.argb.size(), sizeof(char));
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                       const char* property, GError** error, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(icon.item_id.c_str());
  if (p == "Title") return g_variant_new_string(icon.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return pixmaps_of(icon);
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), icon.tooltip.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(icon.item_is_menu);
  if (p == "Menu") return g_variant_new_object_path(icon.menu_path.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void report_click(Icon& icon, MouseButton button) {
  BackendEvents* events = icon.owner->state->events;
  if (!events) return;
  // A host reports a finished click; the handler hears it as the press and the release.
  for (ButtonState state : {ButtonState::Down, ButtonState::Up})
    events->on_icon_event(icon.id, IconEvent{IconEvent::Kind::Click, button, state});
}

void popup_menu(Icon& icon) {
  if (!icon.menu) return;
  // The host asked over D-Bus, so no input event started this: a press of the pointer on the
  // root window stands in for it, and the menu opens where the pointer is.
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer =
      display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
  if (!pointer) return;
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  press->button.button = GDK_BUTTON_SECONDARY;
  press->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(press, pointer);
  gtk_menu_popup_at_pointer(GTK_MENU(icon.menu), press);
  gdk_event_free(press);
}

void call_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  std::string_view m = method;
  // Answered first: what the handler does (a nested loop, a window) must not keep the host
  // waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    if (token && *token) keep_activation(*icon.owner->state, token, 0);
  } else if (m == "Activate") {
    if (icon.item_is_menu) popup_menu(icon);
    report_click(icon, MouseButton::Left);
  } else if (m == "SecondaryActivate") {
    report_click(icon, MouseButton::Middle);
  } else if (m == "ContextMenu") {
    popup_menu(icon);
    report_click(icon, MouseButton::Right);
  }
  // Scroll: nothing to do.
}

constexpr GDBusInterfaceVTable kItemVTable = {call_method, get_property, nullptr, {}};

// A watcher may take the item and drop it again at once (GNOME's does, on a race of its own
// while it reads the item's properties): the item registers again when the watcher says it
// dropped it, or no longer lists it a moment after it registered; a few times, then it says
// so once.
constexpr int kMaxRegistrations = 4;
constexpr guint kListCheckMs = 2000;

void try_register(Icon& icon);

// Whether the watcher's entry (a bus name, unique or ours, followed by the item's path, or
// the bare name) is this item.
bool is_ours(const Icon& icon, std::string_view entry) {
  const char* unique = g_dbus_connection_get_unique_name(icon.owner->bus);
  for (std::string_view name :
       {std::string_view(icon.bus_name), std::string_view(unique ? unique : "")}) {
    if (name.empty() || !entry.starts_with(name)) continue;
    std::string_view path = entry.substr(name.size());
    if (path.empty() ? icon.object_path == kDefaultItemPath : path == icon.object_path) return true;
  }
  return false;
}

void on_listed(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  g_clear_error(&error);
  auto& icon = *static_cast<Icon*>(data);
  if (!answer) return;  // a watcher that cannot say is taken at its word
  GVariant* items = nullptr;
  g_variant_get(answer, "(v)", &items);
  bool listed = false;
  if (items && g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY)) {
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    const char* entry = nullptr;
    while (!listed && g_variant_iter_next(&iter, "&s", &entry)) listed = is_ours(icon, entry);
  } else {
    listed = true;
  }
  if (items) g_variant_unref(items);
  g_variant_unref(answer);
  if (!listed) try_register(icon);
}

gboolean on_list_check(gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  icon.check_timer = 0;
  if (icon.watcher_present)
    g_dbus_connection_call(
        icon.owner->bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, icon.calls, on_listed, &icon);
  return G_SOURCE_REMOVE;
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) g_variant_unref(answer);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto& icon = *static_cast<Icon*>(data);
  // A watcher that refuses the item shows it as little as none does.
  if (error) {
    icon.owner->say_no_watcher();
    g_error_free(error);
    return;
  }
  if (icon.check_timer) g_source_remove(icon.check_timer);
  icon.check_timer = g_timeout_add(kListCheckMs, on_list_check, &icon);
}

// Registers once both the name is ours and a watcher is there; again for every new watcher,
// and again (a few times) when the watcher dropped the item.
void try_register(Icon& icon) {
  if (!icon.name_owned || !icon.watcher_present) return;
  if (icon.registrations >= kMaxRegistrations) return icon.owner->say_dropped();
  ++icon.registrations;
  const std::string& service =
      icon.object_path == kDefaultItemPath ? icon.bus_name : icon.object_path;
  g_dbus_connection_call(icon.owner->bus, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, icon.calls, on_registered, &icon);
}

void on_dropped(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  const char* entry = nullptr;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
    g_variant_get(parameters, "(&s)", &entry);
  if (entry && is_ours(icon, entry)) try_register(icon);
}

void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  icon.name_owned = true;
  try_register(icon);
}

void on_name_lost(GDBusConnection*, const char*, gpointer data) {
  static_cast<Icon*>(data)->name_owned = false;
}

void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  icon.watcher_present = icon.watcher_seen = true;
  icon.registrations = 0;  // a new watcher, which has not dropped anything yet
  try_register(icon);
}

void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto& icon = *static_cast<Icon*>(data);
  icon.watcher_present = false;
  // Only a watcher missing from the start is worth saying: one that restarts (a panel being
  // replaced) comes back, and the icon registers again then.
  if (!icon.watcher_seen) icon.owner->say_no_watcher();
}

// A host's click on a menu item carries the click's time: on X, what a window it brings
// forward shows the window manager (the item's own handler runs first and only posts).
void on_item_activated(DbusmenuMenuitem*, guint timestamp, gpointer data) {
  keep_activation(*static_cast<GtkBackend::State*>(data), "", timestamp);
}

void keep_click_times(GtkBackend::State& st, DbusmenuMenuitem* item) {
  for (GList* l = dbusmenu_menuitem_get_children(item); l; l = l->next) {
    auto* child = DBUSMENU_MENUITEM(l->data);
    g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                     &st);
    keep_click_times(st, child);
  }
}

StatusIcons& status_icons_of(GtkBackend::State& st) {
  if (!st.status_icons) {
    st.status_icons.reset(new StatusIcons());
    st.status_icons->state = &st;
  }
  return *st.status_icons;
}

}  // namespace

Result<void> GtkBackend::create_status_icon(StatusIconId id, const StatusIconSpec& spec) {
  if (spec.width == 0 || spec.height == 0 ||
      spec.rgba.size() != static_cast<size_t>(spec.width) * spec.height * 4)
    return nimbra::err("invalid icon image");
  auto& icons = status_icons_of(*state_);
  if (!icons.bus) {
    GError* error = nullptr;
    icons.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!icons.bus) {
      // Without a session bus no panel can see an icon; the program runs on without one.
      icons.say_no_watcher();
      return nimbra::ok();
    }
    icons.node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  }

  auto icon = std::make_unique<Icon>();
  icon->owner = &icons;
  icon->id = id;
  icon->bus_name =
      std::string(kItemInterface) + "-" + std::to_string(getpid()) + "-" + std::to_string(id);
  // One object path per connection: the first icon takes the one hosts look up by name.
  bool path_taken = false;
  for (auto& [other_id, other] : icons.icons) path_taken |= other->object_path == kDefaultItemPath;
  icon->object_path =
      path_taken ? std::string(kDefaultItemPath) + "/" + std::to_string(id) : kDefaultItemPath;
  icon->menu_path = "/StatusNotifierMenu/" + std::to_string(id);
  icon->item_id = state_->config.identifier + "-" + std::to_string(id);
  icon->tooltip = spec.tooltip.value_or("");
  icon->title = spec.tooltip.value_or(state_->config.identifier);
  icon->item_is_menu = spec.menu_on_left_click;
  icon->width = static_cast<int>(spec.width);
  icon->height = static_cast<int>(spec.height);
  icon->argb.resize(spec.rgba.size());
  for (size_t i = 0; i < spec.rgba.size(); i += 4) {
    icon->argb[i] = spec.rgba[i + 3];
    icon->argb[i + 1] = spec.rgba[i];
    icon->argb[i + 2] = spec.rgba[i + 1];
    icon->argb[i + 3] = spec.rgba[i + 2];
  }

  // The menu: a GtkMenu for the context menu, mirrored item by item to dbusmenu; a host's
  // "clicked" activates the GtkMenuItem, which reports the item like any other menu.
  icon->menu = build_status_menu(*state_, spec.menu ? spec.menu->items : std::vector<MenuItem>{});
  g_object_ref_sink(icon->menu);
  gtk_widget_show_all(icon->menu);
  icon->menu_server = dbusmenu_server_new(icon->menu_path.c_str());
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(icon->menu);
  keep_click_times(*state_, root);
  dbusmenu_server_set_root(icon->menu_server, root);
  g_object_unref(root);

  GError* error = nullptr;
  icon->object_id = g_dbus_connection_register_object(icons.bus, icon->object_path.c_str(),
                                                      icons.node->interfaces[0], &kItemVTable,
                                                      icon.get(), nullptr, &error);
  if (!icon->object_id) {
    std::string message = error ? error->message : "cannot export the status icon";
    g_clear_error(&error);
    return nimbra::err(message);
  }
  icon->calls = g_cancellable_new();
  icon->dropped_signal = g_dbus_connection_signal_subscribe(
      icons.bus, kWatcherName, kWatcherName, "StatusNotifierItemUnregistered", kWatcherPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_dropped, icon.get(), nullptr);
  icon->own_id =
      g_bus_own_name_on_connection(icons.bus, icon->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   on_name_acquired, on_name_lost, icon.get(), nullptr);
  icon->watch_id =
      g_bus_watch_name_on_connection(icons.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, icon.get(), nullptr);
  icons.icons.emplace(id, std::move(icon));
  return nimbra::ok();
}

}  // namespace zorvane::gtk
