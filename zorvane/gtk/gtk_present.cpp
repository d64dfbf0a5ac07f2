// Showing windows, and bringing one forward when the user asks for it: unminimised, shown
// where it was and focused, with the activation the request came with (the xdg-activation
// token or startup id of a launch or of the status icon's host, the event time on X). A
// desktop keeps the focus where it is unless the request shows that the user made it; where
// it still does, the window asks for the user's attention instead.
#include <cstdlib>
#include <cstring>

#include "zorvane/gtk/gtk_state.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>

#include "xdg-activation-v1-client-protocol.h"
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zorvane::gtk {
namespace {

using State = GtkBackend::State;

// A request's activation is for the window it brings forward at once, not for a later one.
constexpr gint64 kActivationLifetimeUs = 10 * G_USEC_PER_SEC;
// How long a window brought forward may take to get the focus before it asks for attention.
constexpr guint kFocusWaitMs = 1000;

bool is_x11(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

Activation take_activation(State& st) {
  Activation taken;
  if (st.activation && g_get_monotonic_time() - st.activation->at <= kActivationLifetimeUs)
    taken = std::move(*st.activation);
  st.activation.reset();
  return taken;
}

// ---------------------------------------------------------------------------------------
// The application: the platform data of every activate, open and command-line request holds
// the activation of the launch behind it.

GApplicationClass* parent_class = nullptr;

State* state_of_app(GApplication* app) {
  return static_cast<State*>(g_object_get_data(G_OBJECT(app), "zorvane-state"));
}

void app_before_emit(GApplication* app, GVariant* platform_data) {
  parent_class->before_emit(app, platform_data);
  State* st = state_of_app(app);
  if (!st || !platform_data) return;
  // The same launch may give both: the startup id is X's form (with the event time), the
  // token Wayland's.
  const bool x11 = is_x11(gdk_display_get_default());
  const char* token = nullptr;
  for (const char* key : {x11 ? "desktop-startup-id" : "activation-token",
                          x11 ? "activation-token" : "desktop-startup-id"})
    if (!token || !*token) g_variant_lookup(platform_data, key, "&s", &token);
  if (token && *token) keep_activation(*st, token, 0);
}

// A second launch hands its own token over with its links. GTK adds the startup id.
void app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  parent_class->add_platform_data(app, builder);
  State* st = state_of_app(app);
  if (st && !st->launch_token.empty())
    g_variant_builder_add(builder, "{sv}", "activation-token",
                          g_variant_new_string(st->launch_token.c_str()));
}

void app_class_init(gpointer klass, gpointer) {
  parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
  GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
  app_class->before_emit = app_before_emit;
  app_class->add_platform_data = app_add_platform_data;
}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "ZorvaneApplication", sizeof(GtkApplicationClass), app_class_init,
      sizeof(GtkApplication), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// ---------------------------------------------------------------------------------------
// Wayland: a token of the program's own, for the request for attention.

#ifdef GDK_WINDOWING_WAYLAND
struct WaylandActivation {
  bool looked_up = false;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* activation = static_cast<WaylandActivation*>(data);
  if (!activation->manager && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    activation->manager = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// The compositor's activation manager, on a queue of ours (GTK's own is not GTK's to share).
WaylandActivation& activation_of(wl_display* display) {
  static WaylandActivation activation;
  if (activation.looked_up) return activation;
  activation.looked_up = true;
  activation.queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), activation.queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &kRegistryListener, &activation);
  wl_display_roundtrip_queue(display, activation.queue);
  wl_registry_destroy(registry);
  return activation;
}

struct TokenAnswer {
  std::string token;
  bool done = false;
};
void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  auto* answer = static_cast<TokenAnswer*>(data);
  answer->token = token ? token : "";
  answer->done = true;
}
constexpr xdg_activation_token_v1_listener kTokenListener = {on_token_done};

// A token with no input event behind it cannot pass for the user's request: the compositor
// marks the window rather than focusing it (or applies its own rule for such requests).
void ask_attention_wayland(State& st, WindowEntry& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  wl_surface* surface = gdk ? gdk_wayland_window_get_wl_surface(gdk) : nullptr;
  if (!surface) return;
  wl_display* display = gdk_wayland_display_get_wl_display(gdk_window_get_display(gdk));
  WaylandActivation& activation = activation_of(display);
  if (!activation.manager) return;
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation.manager);
  TokenAnswer answer;
  xdg_activation_token_v1_add_listener(token, &kTokenListener, &answer);
  xdg_activation_token_v1_set_app_id(token, st.config.identifier.c_str());
  xdg_activation_token_v1_commit(token);
  while (!answer.done && wl_display_dispatch_queue(display, activation.queue) != -1) {
  }
  xdg_activation_token_v1_destroy(token);
  if (answer.done) xdg_activation_v1_activate(activation.manager, answer.token.c_str(), surface);
  wl_display_flush(display);
}
#endif

// ---------------------------------------------------------------------------------------
// Focus

void ask_attention(State& st, WindowEntry& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  if (is_wayland(display)) {
#ifdef GDK_WINDOWING_WAYLAND
    ask_attention_wayland(st, w);
#endif
  } else {
    // Cleared when the window gets the focus (follow_focus).
    gtk_window_set_urgency_hint(w.window, TRUE);
  }
}

struct FocusWait {
  State* st;
  WindowId id;
};

gboolean on_focus_wait(gpointer data) {
  auto* wait = static_cast<FocusWait*>(data);
  if (WindowEntry* w = wait->st->find(wait->id)) {
    w->attention_timer = 0;
    if (gtk_widget_get_visible(GTK_WIDGET(w->window)) && !gtk_window_is_active(w->window))
      ask_attention(*wait->st, *w);
  }
  return G_SOURCE_REMOVE;
}

// The event time a startup id carries ("..._TIME<time>"); 0 when none.
guint32 time_of_startup_id(const std::string& id) {
  size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  return static_cast<guint32>(std::strtoul(id.c_str() + at + 5, nullptr, 10));
}

void focus(State& st, WindowEntry& w, const Activation& activation) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  guint32 time = GDK_CURRENT_TIME;
  if (is_x11(display)) {
    // The window manager weighs the request by its time against the user's last input
    // elsewhere. Without the event's own time, the server's now stands for the moment the
    // request was made.
    time = time_of_startup_id(activation.token);
    if (!time) time = activation.time;
    if (!time) time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    if (GdkWindow* gdk = gtk_widget_get_window(widget); !time && gdk)
      time = gdk_x11_get_server_time(gdk);
#endif
  } else if (is_wayland(display) && !activation.token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    // GTK activates the window with the display's startup id, once.
    gdk_wayland_display_set_startup_notification_id(display, activation.token.c_str());
#endif
  }
  gtk_window_present_with_time(w.window, time);
  if (w.attention_timer) g_source_remove(w.attention_timer);
  w.attention_timer = 0;
  if (gtk_window_is_active(w.window)) return;
  w.attention_timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, kFocusWaitMs, on_focus_wait, new FocusWait{&st, w.id},
                         [](gpointer data) { delete static_cast<FocusWait*>(data); });
}

// A Wayland window shown again exists for the compositor once its first frame is there;
// an activation before that finds no window.
struct FirstFrame {
  State* st;
  WindowId id;
  Activation activation;
  gulong handler = 0;
};

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* first = static_cast<FirstFrame*>(data);
  State* st = first->st;
  WindowId id = first->id;
  Activation activation = std::move(first->activation);
  g_signal_handler_disconnect(clock, first->handler);  // frees `first`
  if (WindowEntry* w = st->find(id)) focus(*st, *w, activation);
}

void on_is_active(GObject* window, GParamSpec*, gpointer) {
  if (gtk_window_is_active(GTK_WINDOW(window)) && gtk_window_get_urgency_hint(GTK_WINDOW(window)))
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

}  // namespace

GtkApplication* new_application(State& st, const char* id, GApplicationFlags flags) {
  auto* app = GTK_APPLICATION(
      g_object_new(application_type(), "application-id", id, "flags", flags, nullptr));
  g_object_set_data(G_OBJECT(app), "zorvane-state", &st);
  return app;
}

void take_launch_token(State& st) {
  // GTK takes DESKTOP_STARTUP_ID itself (and hands it on as the startup id); it leaves the
  // token, which the program's children must not take for theirs.
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  st.launch_token = token ? token : "";
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

void keep_activation(State& st, const std::string& token, guint32 time) {
  const gint64 now = g_get_monotonic_time();
  if (!st.activation || now - st.activation->at > kActivationLifetimeUs) st.activation.emplace();
  if (!token.empty()) st.activation->token = token;
  if (time) st.activation->time = time;
  st.activation->at = now;
}

void show_window(State&, WindowEntry& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  if (gtk_widget_get_visible(widget)) return;
  if (w.hidden_at) gtk_window_move(w.window, w.hidden_at->first, w.hidden_at->second);
  w.shown = true;
  gtk_widget_show(widget);
}

void hide_window(State&, WindowEntry& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  if (!gtk_widget_get_visible(widget)) return;
  // A maximised, full-screen or minimised window's place is the desktop's to give back.
  constexpr int kDesktopPlaced =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && gtk_widget_get_mapped(widget) && !(gdk_window_get_state(gdk) & kDesktopPlaced)) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    w.hidden_at = {x, y};
  }
  gtk_widget_hide(widget);
}

void show_new_window(State& st, WindowEntry& w) {
  if (w.shown) return;
  // The launch's activation is for the program's first window.
  bool first = true;
  for (auto& [id, other] : st.windows) first &= other.get() == &w || !other->shown;
  if (first && st.activation)
    bring_forward(st, w);
  else
    show_window(st, w);
}

void bring_forward(State& st, WindowEntry& w) {
  Activation activation = take_activation(st);
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const bool hidden = !gtk_widget_get_visible(widget);
  gtk_window_deiconify(w.window);
  // On X the startup id goes on the window itself, where the window manager matches it with
  // the launch it stands for.
  if (is_x11(display) && !activation.token.empty())
    gtk_window_set_startup_id(w.window, activation.token.c_str());
  show_window(st, w);
  GdkFrameClock* clock =
      hidden && is_wayland(display) ? gtk_widget_get_frame_clock(widget) : nullptr;
  if (!clock) return focus(st, w, activation);
  auto* first = new FirstFrame{&st, w.id, std::move(activation)};
  first->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(on_after_paint), first,
      [](gpointer data, GClosure*) { delete static_cast<FirstFrame*>(data); },
      static_cast<GConnectFlags>(0));
}

void follow_focus(State&, WindowEntry& w) {
  g_signal_connect(w.window, "notify::is-active", G_CALLBACK(on_is_active), nullptr);
}

bool position_known(WindowEntry& w) {
  return !is_wayland(gtk_widget_get_display(GTK_WIDGET(w.window)));
}

void maximize_window(WindowEntry& w) {
  constexpr gint64 kMaximizeWaitUs = 5 * G_USEC_PER_SEC;
  w.maximize_pending_until = g_get_monotonic_time() + kMaximizeWaitUs;
  gtk_window_maximize(w.window);
}

}  // namespace zorvane::gtk
