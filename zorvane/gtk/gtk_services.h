#pragma once
// What the menus, the dialogs and the emoji chooser keep between calls, made on first use.
#include <map>
#include <optional>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

// The script world of the program's own questions to its pages and of its own page scripts:
// nothing the page's scripts replace (prototypes, JSON) applies there, and the page cannot
// reach what is registered there.
inline constexpr const char* kProgramWorld = "zorvane-shell";

struct GtkBackend::State::Services {
  GtkBackend::State* state = nullptr;
  std::optional<MenuData> menu_bar;
  // Dialogs on screen, with the callback each owes its caller.
  std::map<GtkNativeDialog*, DialogCallback> dialogs;
  // The hidden entry that opens the emoji chooser, its chooser while that exists (it goes
  // with the window it sits in, and the entry with it), and the web view it is for.
  GtkWidget* emoji_entry = nullptr;
  GtkWidget* emoji_chooser = nullptr;
  gpointer emoji_target = nullptr;  // the WebKitWebView, a weak pointer
  // The pages' answers still awaited; cancelled when the services end.
  GCancellable* questions = nullptr;
  ~Services() {
    if (questions) {
      g_cancellable_cancel(questions);
      g_object_unref(questions);
    }
    if (emoji_chooser) gtk_widget_destroy(emoji_chooser);  // drops the entry too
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
