// The launcher badge: the launcher-entry signal that docks and panels listen for.
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

// Does nothing until the application exists and has a session-bus connection, so a call made too
// early is lost rather than queued.
void GtkBackend::set_badge_label(const std::string& label) {
  GDBusConnection* bus =
      state_->app ? g_application_get_dbus_connection(G_APPLICATION(state_->app)) : nullptr;
  if (!bus) return;
  // Parsing stops at the first non-digit, so "7" and "7+" both give 7, while "abc" gives 0 with
  // the badge still visible.
  gint64 count = label.empty() ? 0 : g_ascii_strtoll(label.c_str(), nullptr, 10);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(!label.empty()));
  std::string app_uri = "application://" + state_->config.identifier + ".desktop";
  const char* path = g_application_get_dbus_object_path(G_APPLICATION(state_->app));
  // A null destination broadcasts to any listener; "/" stands in when the app has no object path.
  g_dbus_connection_emit_signal(bus, nullptr, path ? path : "/",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
}

}  // namespace zorvane::gtk
