// The clipboard's text.
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

std::optional<std::string> GtkBackend::clipboard_text() {
  // Waits in a nested loop for the owner's answer (at once when we own the clipboard).
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string result = text;
  g_free(text);
  return result;
}

}  // namespace zorvane::gtk
