// Desktop notifications, sent through the application.
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

void GtkBackend::show_notification(const std::string& title,
                                   const std::optional<std::string>& body) {
  if (!state_->app) return;
  GNotification* n = g_notification_new(title.c_str());
  if (body) g_notification_set_body(n, body->c_str());
  g_application_send_notification(G_APPLICATION(state_->app), nullptr, n);
  g_object_unref(n);
}

}  // namespace zorvane::gtk
