// The default handler of a URL scheme: GIO's, by desktop id ("ai.nimbra.mail" for
// ai.nimbra.mail.desktop).
#include <gio/gdesktopappinfo.h>

#include <cstring>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

// Asks GIO for the application registered for the scheme and returns its desktop id with a
// trailing ".desktop" cut off, so "x.desktop" gives "x". The result is empty when no application
// is registered, and also when the application has no id.
std::optional<std::string> GtkBackend::default_handler_for_scheme(std::string_view scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> result;
  if (const char* id = g_app_info_get_id(info)) {
    std::string_view s = id;
    // An id without the suffix is returned unchanged.
    if (s.ends_with(".desktop")) s.remove_suffix(std::strlen(".desktop"));
    result = std::string(s);
  }
  // Releases the reference the lookup returned; the id was already copied into `result`.
  g_object_unref(info);
  return result;
}

// Looks up the installed desktop file "<identifier>.desktop" and makes it the default for the MIME
// type GIO uses for schemes, so scheme "mailto" sets "x-scheme-handler/mailto".
Result<void> GtkBackend::set_default_handler_for_scheme(std::string_view scheme,
                                                        std::string_view identifier) {
  std::string desktop_id = std::string(identifier) + ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
  if (!info) return nimbra::err("no application is installed as " + desktop_id);
  GError* error = nullptr;
  std::string type = "x-scheme-handler/" + std::string(scheme);
  bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!ok) {
    // The message is copied before g_clear_error frees the error.
    std::string message = error ? error->message : "cannot set the default handler";
    g_clear_error(&error);
    return nimbra::err(message);
  }
  return nimbra::ok();
}

}  // namespace zorvane::gtk
