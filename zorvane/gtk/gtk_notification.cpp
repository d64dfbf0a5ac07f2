// Desktop notifications over the session bus, each call waiting for its answer: the page is
// told a notification is shown only once a service has taken it. First GNOME's own service
// (org.gtk.Notifications, what GApplication uses there), which takes notifications only from
// a program with a desktop entry; where it is missing or refuses, the freedesktop service
// (org.freedesktop.Notifications) that every other desktop has.
//
// A click runs the notification's default action: GNOME's service activates the application's
// action kClickAction with the notification's id there (the desktop's activation comes in the
// call's platform data, which GtkApplication hands to the display before the action runs); the
// freedesktop service emits ActionInvoked "default", after ActivationToken where it has one.
#include <deque>
#include <map>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

namespace {

constexpr const char* kGtkName = "org.gtk.Notifications";
constexpr const char* kGtkPath = "/org/gtk/Notifications";
constexpr const char* kFdoName = "org.freedesktop.Notifications";
constexpr const char* kFdoPath = "/org/freedesktop/Notifications";
constexpr const char* kClickAction = "notification-clicked";
// The most notifications remembered: GNOME's service never says when one is gone, unless it
// went with a click.
constexpr size_t kRemembered = 100;

}  // namespace

struct Notifications {
  // Where a notification is shown.
  struct Shown {
    bool gtk = false;     // GNOME's service, else the freedesktop one
    std::string gtk_id;   // its id with GNOME's service
    uint32_t fdo_id = 0;  // the id the freedesktop service gave it
  };
  struct Request {
    NotificationId id = 0;
    NotificationSpec spec;
    NotificationId replaces = 0;
    std::function<void(Result<void>)> done;
    std::string gtk_id;
  };

  GtkBackend::State* state = nullptr;
  GApplication* app = nullptr;     // ours
  GDBusConnection* bus = nullptr;  // ours
  guint fdo_signals = 0;
  std::map<NotificationId, Shown> shown;  // in the order they were shown
  std::deque<Request> queue;              // the first is on its way when `sending`
  bool sending = false;
  // The freedesktop service's activation for the click it is about to report.
  uint32_t token_for = 0;
  std::string token;
  // What an answer on its way finds: this, or null once it is gone.
  std::shared_ptr<Notifications*> self = std::make_shared<Notifications*>(this);

  ~Notifications() {
    *self = nullptr;
    if (fdo_signals) g_dbus_connection_signal_unsubscribe(bus, fdo_signals);
    if (app) {
      g_action_map_remove_action(G_ACTION_MAP(app), kClickAction);
      g_object_unref(app);
    }
    if (bus) g_object_unref(bus);
  }
};

void NotificationsDeleter::operator()(Notifications* notifications) const {
  delete notifications;
}

namespace {

void send_next(Notifications& n);

// A D-Bus answer's own text, without GDBus's prefix.
std::string message_of(GError* error) {
  if (!error) return "no answer";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// The Notifications an answer belongs to, or null when it is gone.
Notifications* owner_of(gpointer data) {
  std::unique_ptr<std::shared_ptr<Notifications*>> self(
      static_cast<std::shared_ptr<Notifications*>*>(data));
  return **self;
}
gpointer answer_data(Notifications& n) {
  return new std::shared_ptr<Notifications*>(n.self);
}

void report(Notifications& n, NotificationId id, NotificationEvent event) {
  if (n.state->events) n.state->events->on_notification_event(id, event);
}

// Forgets a notification, wherever it is shown.
void take_away(Notifications& n, const Notifications::Shown& shown) {
  if (shown.gtk) {
    g_dbus_connection_call(
        n.bus, kGtkName, kGtkPath, kGtkName, "RemoveNotification",
        g_variant_new("(ss)", n.state->config.identifier.c_str(), shown.gtk_id.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  } else {
    g_dbus_connection_call(n.bus, kFdoName, kFdoPath, kFdoName, "CloseNotification",
                           g_variant_new("(u)", shown.fdo_id), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
}

// The request on its way has its answer: success when `shown` holds where it went.
void finish(Notifications& n, std::optional<Notifications::Shown> shown, std::string failure) {
  Notifications::Request request = std::move(n.queue.front());
  n.queue.pop_front();
  n.sending = false;
  if (shown) {
    if (auto old = n.shown.find(request.replaces); old != n.shown.end()) {
      // Replaced in place by the same service; shown by another, it goes from there.
      if (old->second.gtk != shown->gtk) take_away(n, old->second);
      n.shown.erase(old);
    }
    n.shown[request.id] = std::move(*shown);
    while (n.shown.size() > kRemembered) n.shown.erase(n.shown.begin());
    request.done(nimbra::ok());
  } else {
    request.done(nimbra::err("no notification service took the notification (" + failure + ")"));
  }
  send_next(n);
}

// The program's icon as GNOME's service reads an icon: a serialised GIcon (a PNG here), not
// floating.
GVariant* serialised_icon(const RgbaImage& icon) {
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(pixels);
  GVariant* serialised = g_icon_serialize(G_ICON(pixbuf));
  g_object_unref(pixbuf);
  return serialised;
}

bool has_icon(const RgbaImage& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4;
}

void on_fdo_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  Notifications* n = owner_of(data);
  if (!n) {
    if (answer) g_variant_unref(answer);
    g_clear_error(&error);
    return;
  }
  if (!answer) {
    std::string failure = message_of(error);
    g_clear_error(&error);
    return finish(*n, std::nullopt, failure);
  }
  Notifications::Shown shown;
  g_variant_get(answer, "(u)", &shown.fdo_id);
  g_variant_unref(answer);
  finish(*n, shown, {});
}

void on_fdo_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                   GVariant* parameters, gpointer data) {
  auto& n = *static_cast<Notifications*>(data);
  std::string_view name = signal;
  uint32_t fdo_id = 0;
  const char* text = nullptr;
  if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &fdo_id, nullptr);
  } else if ((name == "ActionInvoked" || name == "ActivationToken") &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &fdo_id, &text);
  } else {
    return;
  }
  // Ids are the service's, shared by every program it shows notifications for.
  auto it = n.shown.begin();
  while (it != n.shown.end() && (it->second.gtk || it->second.fdo_id != fdo_id)) ++it;
  if (it == n.shown.end()) return;
  const NotificationId id = it->first;
  if (name == "ActivationToken") {
    n.token_for = fdo_id;
    n.token = text;
  } else if (name == "ActionInvoked") {
    if (std::string_view(text) != "default") return;
    // The service's activation for the click goes with the window the click brings forward.
    if (n.token_for == fdo_id && !n.token.empty()) keep_activation(*n.state, n.token, 0);
    n.token_for = 0;
    n.token.clear();
    report(n, id, NotificationEvent::Clicked);
  } else {
    n.shown.erase(it);
    report(n, id, NotificationEvent::Closed);
  }
}

void send_fdo(Notifications& n) {
  if (!n.fdo_signals)
    n.fdo_signals =
        g_dbus_connection_signal_subscribe(n.bus, kFdoName, kFdoName, nullptr, kFdoPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_fdo_signal, &n, nullptr);
  const Notifications::Request& request = n.queue.front();
  uint32_t replaces = 0;
  if (auto old = n.shown.find(request.replaces); old != n.shown.end() && !old->second.gtk)
    replaces = old->second.fdo_id;
  const NotificationSpec& spec = request.spec;
  const char* actions[] = {"default", "", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(n.state->config.identifier.c_str()));
  if (has_icon(spec.icon)) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, spec.icon.rgba.data(),
                                                spec.icon.rgba.size(), sizeof(char));
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", static_cast<int>(spec.icon.width),
                                        static_cast<int>(spec.icon.height),
                                        static_cast<int>(spec.icon.width) * 4, TRUE, 8, 4, bytes));
  }
  g_dbus_connection_call(
      n.bus, kFdoName, kFdoPath, kFdoName, "Notify",
      g_variant_new("(susss^asa{sv}i)", spec.app_name.c_str(), replaces, "", spec.title.c_str(),
                    spec.body.value_or("").c_str(), actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_fdo_answer, answer_data(n));
}

void on_gtk_answer(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) g_variant_unref(answer);
  Notifications* n = owner_of(data);
  const bool taken = !error;
  g_clear_error(&error);
  if (!n) return;
  if (!taken) return send_fdo(*n);  // not there, or it refused (InvalidApp)
  Notifications::Shown shown;
  shown.gtk = true;
  shown.gtk_id = n->queue.front().gtk_id;
  finish(*n, shown, {});
}

void send_gtk(Notifications& n) {
  Notifications::Request& request = n.queue.front();
  auto old = n.shown.find(request.replaces);
  request.gtk_id =
      old != n.shown.end() && old->second.gtk ? old->second.gtk_id : std::to_string(request.id);
  const NotificationSpec& spec = request.spec;
  GVariantBuilder fields;
  g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&fields, "{sv}", "title", g_variant_new_string(spec.title.c_str()));
  if (spec.body)
    g_variant_builder_add(&fields, "{sv}", "body", g_variant_new_string(spec.body->c_str()));
  if (GVariant* icon = has_icon(spec.icon) ? serialised_icon(spec.icon) : nullptr) {
    g_variant_builder_add(&fields, "{sv}", "icon", icon);
    g_variant_unref(icon);  // not floating: the builder took a reference of its own
  }
  const std::string action = std::string("app.") + kClickAction;
  g_variant_builder_add(&fields, "{sv}", "default-action", g_variant_new_string(action.c_str()));
  g_variant_builder_add(&fields, "{sv}", "default-action-target",
                        g_variant_new_variant(g_variant_new_string(request.gtk_id.c_str())));
  // Not started for us: where nothing has the name, the freedesktop service is asked.
  g_dbus_connection_call(n.bus, kGtkName, kGtkPath, kGtkName, "AddNotification",
                         g_variant_new("(ssa{sv})", n.state->config.identifier.c_str(),
                                       request.gtk_id.c_str(), &fields),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_gtk_answer,
                         answer_data(n));
}

void send_next(Notifications& n) {
  if (n.sending || n.queue.empty()) return;
  n.sending = true;
  send_gtk(n);
}

// GNOME's service ran a notification's default action: it is gone from the screen now.
void on_click_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& n = *static_cast<Notifications*>(data);
  if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  std::string_view gtk_id = g_variant_get_string(parameter, nullptr);
  auto it = n.shown.begin();
  while (it != n.shown.end() && (!it->second.gtk || it->second.gtk_id != gtk_id)) ++it;
  if (it == n.shown.end()) return;
  const NotificationId id = it->first;
  n.shown.erase(it);
  report(n, id, NotificationEvent::Clicked);
  report(n, id, NotificationEvent::Closed);
}

Notifications* notifications_of(GtkBackend::State& st) {
  if (st.notifications) return st.notifications.get();
  GDBusConnection* bus =
      st.app ? g_application_get_dbus_connection(G_APPLICATION(st.app)) : nullptr;
  if (!bus) return nullptr;
  st.notifications.reset(new Notifications());
  Notifications& n = *st.notifications;
  n.state = &st;
  n.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  n.app = G_APPLICATION(g_object_ref(st.app));
  GSimpleAction* action = g_simple_action_new(kClickAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_click_action), &n);
  g_action_map_add_action(G_ACTION_MAP(n.app), G_ACTION(action));
  g_object_unref(action);
  return &n;
}

}  // namespace

void GtkBackend::show_notification(NotificationId id, const NotificationSpec& spec,
                                   NotificationId replaces,
                                   std::function<void(Result<void>)> done) {
  Notifications* n = notifications_of(*state_);
  if (!n) {
    // Answered later all the same, as a service's answer would come.
    post([done = std::move(done)] {
      done(nimbra::err("no notification service took the notification (no D-Bus session bus)"));
    });
    return;
  }
  n->queue.push_back({id, spec, replaces, std::move(done), {}});
  send_next(*n);
}

}  // namespace zorvane::gtk
