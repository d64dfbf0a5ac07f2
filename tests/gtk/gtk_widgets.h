#pragma once
// The toolkit's own widgets that the shell shows (the file chooser, a pop-up menu, the emoji
// chooser), as GTK has them in this process: what a test waits for before it answers them with
// keys. Each look runs on the main thread.
#include <gtk/gtk.h>

#include <string>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {

// Whether `accept` holds for one of this process's toplevel windows.
inline bool any_toplevel(Shell& s, const std::function<bool(GtkWindow*)>& accept) {
  bool found = false;
  s.on_main([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !found; l = l->next)
      found = GTK_IS_WINDOW(l->data) && accept(GTK_WINDOW(l->data));
    g_list_free(toplevels);
  });
  return found;
}

// Waits until a file chooser is on screen with the keyboard, its focus in one of its widgets:
// keys typed from then on reach it (at most `timeout`).
inline bool wait_for_file_chooser(Shell& s, std::chrono::milliseconds timeout = 15s) {
  return eventually(
      [&] {
        return any_toplevel(s, [](GtkWindow* window) {
          GtkWidget* focus = gtk_window_get_focus(window);
          return GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                 gtk_window_is_active(window) && focus && gtk_widget_get_mapped(focus);
        });
      },
      timeout);
}

// Whether a pop-up menu is on screen (it has the keyboard while it is).
inline bool popup_menu_shown(Shell& s) {
  return any_toplevel(s, [](GtkWindow* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return GTK_IS_MENU(child) && gtk_widget_get_mapped(child);
  });
}

// The text of the emoji chooser's search field while the chooser is up and has the keyboard;
// nullopt while it has not.
inline std::optional<std::string> emoji_chooser_search(Shell& s) {
  std::optional<std::string> text;
  any_toplevel(s, [&](GtkWindow* window) {
    GtkWidget* focus = gtk_window_get_focus(window);
    for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w))
      if (std::string(G_OBJECT_TYPE_NAME(w)) == "GtkEmojiChooser" && gtk_widget_get_mapped(w)) {
        text = GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
        return true;
      }
    return false;
  });
  return text;
}

// Whether `widget` or a widget inside it is a flow box with an item in it.
inline bool holds_flow_box_item(GtkWidget* widget) {
  if (GTK_IS_FLOW_BOX(widget) && gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(widget), 0))
    return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* found = static_cast<bool*>(data);
        *found = *found || holds_flow_box_item(child);
      },
      &found);
  return found;
}

// Whether the emoji chooser is up with the keyboard and has put its first emoji in place (it
// fills its grid a part at a time once shown): a key that moves into the grid reaches one.
inline bool emoji_chooser_ready(Shell& s) {
  return any_toplevel(s, [](GtkWindow* window) {
    for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w))
      if (std::string(G_OBJECT_TYPE_NAME(w)) == "GtkEmojiChooser" && gtk_widget_get_mapped(w))
        return holds_flow_box_item(w);
    return false;
  });
}

}  // namespace zorvane::gtk_test
