// Dialogs: GtkFileChooserNative (the desktop portal's dialog where there is one, GTK's own
// otherwise), modal to the window in front.
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

// Only a shown window can be a parent; with none, the dialog opens without a parent window.
GtkWindow* dialog_parent(GtkBackend::State& st) {
  WindowEntry* front = st.window_in_front(/*shown_only=*/true);
  return front ? front->window : nullptr;
}

namespace {

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& st = *static_cast<GtkBackend::State*>(data);
  auto it = st.dialogs.find(dialog);
  // A dialog missing from the map was already torn down by end_dialogs, so there is no callback
  // left to run.
  if (it == st.dialogs.end()) return;
  DialogCallback done = std::move(it->second);
  // The entry is removed before done runs, so a callback that opens another dialog adds to a map
  // no longer holding this one.
  st.dialogs.erase(it);
  std::optional<FilePath> choice;
  // Only an accepted dialog has a file to read; Escape answers DELETE_EVENT.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // A local path is preferred; a file with no local path falls back to its URI, and a URI that
      // fails to parse leaves choice empty, just as a cancel does.
      if (char* path = g_file_get_path(file)) {
        choice = FilePath{std::filesystem::path(path)};
        g_free(path);
      } else if (char* uri = g_file_get_uri(file)) {
        if (auto url = nimbra::url::parse(uri)) choice = FilePath{*url};
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  // Drops the reference from gtk_file_chooser_native_new, which this handler owns once the dialog
  // answers.
  g_object_unref(dialog);
  done(std::move(choice));
}

void show_dialog(GtkBackend::State& st, GtkFileChooserNative* dialog, DialogCallback done) {
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog);
  gtk_native_dialog_set_modal(native, TRUE);
  st.dialogs.emplace(native, std::move(done));
  // State is passed by address, so it must outlive the dialog; end_dialogs disconnects by this
  // same pointer.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &st);
  gtk_native_dialog_show(native);
}

}  // namespace

void GtkBackend::pick_folder(FolderPickRequest request, DialogCallback done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), dialog_parent(*state_),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (request.start)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.start->c_str());
  show_dialog(*state_, dialog, std::move(done));
}

void GtkBackend::save_file(SaveFileRequest request, DialogCallback done) {
  show_save_dialog(*state_, std::move(request), std::move(done));
}

void show_save_dialog(GtkBackend::State& st, SaveFileRequest request, DialogCallback done) {
  // An empty title becomes nullptr, leaving GTK's default title.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), dialog_parent(st),
      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.start) gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  show_dialog(st, dialog, std::move(done));
}

void end_dialogs(GtkBackend::State& st) {
  // Dialogs still open when the loop ends are closed; their callbacks go uncalled.
  auto dialogs = std::move(st.dialogs);
  // A moved-from map is valid but unspecified, so clear makes it surely empty before the loop.
  st.dialogs.clear();
  for (auto& [dialog, done] : dialogs) {
    // Disconnected first, so nothing from this dialog reaches on_dialog_response once teardown
    // starts.
    g_signal_handlers_disconnect_by_data(dialog, &st);
    gtk_native_dialog_destroy(dialog);
    // Drops the reference that on_dialog_response would have dropped had the dialog answered.
    g_object_unref(dialog);
  }
}

}  // namespace zorvane::gtk
