#pragma once
// What the menus, the dialogs and the emoji chooser keep between calls, made on first use.
#include <map>
#include <optional>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

struct GtkBackend::State::Services {
  GtkBackend::State* state = nullptr;
  std::optional<MenuData> menu_bar;
  // Dialogs on screen, with the callback each owes its caller.
  std::map<GtkNativeDialog*, DialogDone> dialogs;
  // The hidden entry that opens the emoji chooser, and the web view the chooser is for.
  GtkWidget* emoji_entry = nullptr;
  gpointer emoji_target = nullptr;  // the WebKitWebView, a weak pointer
  ~Services() {
    if (emoji_target) g_object_remove_weak_pointer(G_OBJECT(emoji_target), &emoji_target);
    if (emoji_entry) g_object_unref(emoji_entry);
  }
};

inline GtkBackend::State::Services& services_of(GtkBackend::State& st) {
  if (!st.services) {
    st.services = {new GtkBackend::State::Services(),
                   [](GtkBackend::State::Services* s) { delete s; }};
    st.services->state = &st;
  }
  return *st.services;
}

}  // namespace zorvane::gtk
