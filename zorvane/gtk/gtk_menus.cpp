// Menus, dialogs and the desktop services that stand in for the macOS ones.
#include <gio/gdesktopappinfo.h>
#include <poppler.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "base/json.h"
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

// ---------------------------------------------------------------------------------------
// Menus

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

namespace {

GtkBackend::State::Services& services_of(GtkBackend::State& st) {
  if (!st.services) {
    st.services = {new GtkBackend::State::Services(),
                   [](GtkBackend::State::Services* s) { delete s; }};
    st.services->state = &st;
  }
  return *st.services;
}

guint key_of(const std::string& key) {
  static const std::map<std::string, guint> named = {{"Space", GDK_KEY_space},
                                                     {"Tab", GDK_KEY_Tab},
                                                     {"Enter", GDK_KEY_Return},
                                                     {"Escape", GDK_KEY_Escape},
                                                     {"Backspace", GDK_KEY_BackSpace},
                                                     {"Delete", GDK_KEY_Delete},
                                                     {"Up", GDK_KEY_Up},
                                                     {"Down", GDK_KEY_Down},
                                                     {"Left", GDK_KEY_Left},
                                                     {"Right", GDK_KEY_Right},
                                                     {"Home", GDK_KEY_Home},
                                                     {"End", GDK_KEY_End},
                                                     {"PageUp", GDK_KEY_Page_Up},
                                                     {"PageDown", GDK_KEY_Page_Down},
                                                     {"=", GDK_KEY_equal},
                                                     {"-", GDK_KEY_minus},
                                                     {",", GDK_KEY_comma},
                                                     {".", GDK_KEY_period},
                                                     {"/", GDK_KEY_slash},
                                                     {";", GDK_KEY_semicolon},
                                                     {"'", GDK_KEY_apostrophe},
                                                     {"[", GDK_KEY_bracketleft},
                                                     {"]", GDK_KEY_bracketright},
                                                     {"\\", GDK_KEY_backslash},
                                                     {"`", GDK_KEY_grave},
                                                     {"+", GDK_KEY_plus}};
  if (auto it = named.find(key); it != named.end()) return it->second;
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(key[0])));
  return gdk_keyval_from_name(key.c_str());  // F1 ... F24 and the other named keys
}

GdkModifierType mods_of(const Accelerator& a) {
  int m = 0;
  if (a.control) m |= GDK_CONTROL_MASK;
  if (a.shift) m |= GDK_SHIFT_MASK;
  if (a.alt) m |= GDK_MOD1_MASK;
  if (a.super) m |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(m);
}

// Where a standard item's action goes: the focused widget's own signal of that meaning.
void run_standard(GtkBackend::State& st, StandardItem kind) {
  // The shell's window in front (the one whose menu bar was used), else its first.
  WindowEntry* target = nullptr;
  for (auto& [id, w] : st.windows)
    if (gtk_window_is_active(w->window)) target = w.get();
  if (!target && !st.windows.empty()) target = st.windows.begin()->second.get();
  GtkWindow* window = target ? target->window : nullptr;
  WebKitWebView* view = target ? target->view : nullptr;
  auto editing = [&](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
  };
  switch (kind) {
    case StandardItem::Undo:
      editing(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::Redo:
      editing(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::Cut:
      editing(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::Copy:
      editing(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::Paste:
      editing(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::SelectAll:
      editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::Quit:
      if (st.events) st.events->on_quit_requested();
      break;
    case StandardItem::Hide:
      if (window) gtk_widget_hide(GTK_WIDGET(window));
      break;
    case StandardItem::HideOthers:
      for (auto& [id, w] : st.windows)
        if (w->window != window) gtk_widget_hide(GTK_WIDGET(w->window));
      break;
    case StandardItem::ShowAll:
      for (auto& [id, w] : st.windows) gtk_widget_show(GTK_WIDGET(w->window));
      break;
    case StandardItem::Fullscreen:
      if (window) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
          gtk_window_unfullscreen(window);
        else
          gtk_window_fullscreen(window);
      }
      break;
    case StandardItem::Minimize:
      if (window) gtk_window_iconify(window);
      break;
    case StandardItem::Maximize:
      if (window) toggle_maximized(window);
      break;
    case StandardItem::BringAllToFront:
      for (auto& [id, w] : st.windows) gtk_window_present(w->window);
      break;
    case StandardItem::CloseWindow:
      if (window) gtk_window_close(window);
      break;
    case StandardItem::Separator:
    case StandardItem::Services:
      break;
  }
}

struct StandardLabel {
  const char* label;
  const char* accel;  // GTK accelerator text, or null
};
StandardLabel standard_label(StandardItem kind) {
  switch (kind) {
    case StandardItem::Hide:
      return {"Hide", "<Control>h"};
    case StandardItem::HideOthers:
      return {"Hide Others", nullptr};
    case StandardItem::ShowAll:
      return {"Show All", nullptr};
    case StandardItem::Quit:
      return {"Quit", "<Control>q"};
    case StandardItem::Undo:
      return {"Undo", "<Control>z"};
    case StandardItem::Redo:
      return {"Redo", "<Control><Shift>z"};
    case StandardItem::Cut:
      return {"Cut", "<Control>x"};
    case StandardItem::Copy:
      return {"Copy", "<Control>c"};
    case StandardItem::Paste:
      return {"Paste", "<Control>v"};
    case StandardItem::SelectAll:
      return {"Select All", "<Control>a"};
    case StandardItem::Fullscreen:
      return {"Toggle Full Screen", "F11"};
    case StandardItem::Minimize:
      return {"Minimize", "<Control>m"};
    case StandardItem::Maximize:
      return {"Zoom", nullptr};
    case StandardItem::BringAllToFront:
      return {"Bring All to Front", nullptr};
    case StandardItem::CloseWindow:
      return {"Close Window", nullptr};
    case StandardItem::Services:
      return {"Services", nullptr};
    case StandardItem::Separator:
      return {"", nullptr};
  }
  return {"", nullptr};
}

struct ItemClosure {
  GtkBackend::State* state;
  std::string id;
  std::optional<StandardItem> standard;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<ItemClosure*>(data);
  if (c->standard) {
    run_standard(*c->state, *c->standard);
    return;
  }
  if (c->state->events) c->state->events->on_menu_item(c->id);
}

// Text-editing accelerators must reach the page's focused field first; the menu's own
// accelerators for them would swallow the keys before the web view sees them.
bool page_handles_itself(StandardItem kind) {
  switch (kind) {
    case StandardItem::Undo:
    case StandardItem::Redo:
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll:
      return true;
    default:
      return false;
  }
}

GtkWidget* build_menu(GtkBackend::State& st, const std::vector<MenuItem>& items,
                      GtkAccelGroup* accel);

GtkWidget* build_item(GtkBackend::State& st, const MenuItemData& item, GtkAccelGroup* accel) {
  switch (item.kind) {
    case MenuItemData::Kind::Submenu: {
      GtkWidget* w = gtk_menu_item_new_with_mnemonic(item.label.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(st, item.items, accel));
      return w;
    }
    case MenuItemData::Kind::Standard: {
      if (item.standard == StandardItem::Separator) return gtk_separator_menu_item_new();
      if (item.standard == StandardItem::Services) return nullptr;  // no such menu here
      StandardLabel label = standard_label(item.standard);
      GtkWidget* w = gtk_menu_item_new_with_label(label.label);
      if (label.accel) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(label.accel, &key, &mods);
        if (accel && !page_handles_itself(item.standard))
          gtk_widget_add_accelerator(w, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        else if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)); GTK_IS_ACCEL_LABEL(child))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
      }
      auto* closure = new ItemClosure{&st, {}, item.standard};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(on_item_activate), closure,
          [](gpointer d, GClosure*) { delete static_cast<ItemClosure*>(d); }, GConnectFlags(0));
      return w;
    }
    case MenuItemData::Kind::Item: {
      GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      if (item.accelerator && accel) {
        guint key = key_of(item.accelerator->key);
        if (key != 0)
          gtk_widget_add_accelerator(w, "activate", accel, key, mods_of(*item.accelerator),
                                     GTK_ACCEL_VISIBLE);
      }
      auto* closure = new ItemClosure{&st, item.id, std::nullopt};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(on_item_activate), closure,
          [](gpointer d, GClosure*) { delete static_cast<ItemClosure*>(d); }, GConnectFlags(0));
      return w;
    }
  }
  return nullptr;
}

GtkWidget* build_menu(GtkBackend::State& st, const std::vector<MenuItem>& items,
                      GtkAccelGroup* accel) {
  GtkWidget* menu = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const MenuItem& item : items)
    if (item)
      if (GtkWidget* w = build_item(st, *item, accel))
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  return menu;
}

}  // namespace

void attach_menu_bar(GtkBackend::State& st, WindowEntry& window) {
  auto& sv = services_of(st);
  // Drop the bar this window had; every window shows the current one.
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.menu_slot));
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window.window));
  std::vector<GtkAccelGroup*> old;
  for (GSList* l = groups; l; l = l->next) old.push_back(GTK_ACCEL_GROUP(l->data));
  for (GtkAccelGroup* g : old) gtk_window_remove_accel_group(window.window, g);
  if (!sv.menu_bar) return;

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& item : sv.menu_bar->items)
    if (item)
      if (GtkWidget* w = build_item(st, *item, accel))
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), w);
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(window.menu_slot), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(window.menu_slot);
}

Result<void> GtkBackend::set_menu_bar(const MenuData& menu) {
  services_of(*state_).menu_bar = menu;
  for (auto& [id, w] : state_->windows) attach_menu_bar(*state_, *w);
  return nimbra::ok();
}

GtkWidget* build_status_menu(GtkBackend::State& st, const std::vector<MenuItem>& items) {
  return build_menu(st, items, nullptr);
}

// ---------------------------------------------------------------------------------------
// Dialogs: GtkFileChooserNative (the desktop portal's dialog where there is one, GTK's own
// otherwise), modal to the window in front.

GtkWindow* focused_toplevel(GtkBackend::State& st) {
  GtkWindow* focused = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(l->data))) focused = GTK_WINDOW(l->data);
  g_list_free(toplevels);
  if (focused) return focused;
  for (auto& [id, w] : st.windows)
    if (gtk_window_is_active(w->window)) return w->window;
  return st.windows.empty() ? nullptr : st.windows.begin()->second->window;
}

namespace {

GtkWindow* dialog_parent(GtkBackend::State& st) {
  for (auto& [id, w] : st.windows)
    if (gtk_window_is_active(w->window)) return w->window;
  for (auto& [id, w] : st.windows)
    if (gtk_widget_get_visible(GTK_WIDGET(w->window))) return w->window;
  return nullptr;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& sv = *static_cast<GtkBackend::State::Services*>(data);
  auto it = sv.dialogs.find(dialog);
  if (it == sv.dialogs.end()) return;
  DialogDone done = std::move(it->second);
  sv.dialogs.erase(it);
  std::optional<FilePath> choice;
  // Only an accepted dialog has a file to read; Escape answers DELETE_EVENT.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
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
  g_object_unref(dialog);
  done(std::move(choice));
}

void show_dialog(GtkBackend::State& st, GtkFileChooserNative* dialog, DialogDone done) {
  auto& sv = services_of(st);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog);
  gtk_native_dialog_set_modal(native, TRUE);
  sv.dialogs.emplace(native, std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &sv);
  gtk_native_dialog_show(native);
}

}  // namespace

void GtkBackend::pick_folder(FolderPickRequest request, DialogDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), dialog_parent(*state_),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (request.start)
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.start->c_str());
  show_dialog(*state_, dialog, std::move(done));
}

void GtkBackend::save_file(SaveFileRequest request, DialogDone done) {
  show_save_dialog(*state_, std::move(request), std::move(done));
}

void show_save_dialog(GtkBackend::State& st, SaveFileRequest request, DialogDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, dialog_parent(st), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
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

void end_services(GtkBackend::State& st) {
  if (!st.services) return;
  // Dialogs still open when the loop ends are closed; their callbacks go uncalled.
  auto dialogs = std::move(st.services->dialogs);
  st.services->dialogs.clear();
  for (auto& [dialog, done] : dialogs) {
    g_signal_handlers_disconnect_by_data(dialog, st.services.get());
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
  }
}

// ---------------------------------------------------------------------------------------
// Desktop services

// The launcher badge: the launcher-entry signal that docks and panels listen for.
void GtkBackend::set_badge_label(const std::string& label) {
  GDBusConnection* bus =
      state_->app ? g_application_get_dbus_connection(G_APPLICATION(state_->app)) : nullptr;
  if (!bus) return;
  gint64 count = label.empty() ? 0 : g_ascii_strtoll(label.c_str(), nullptr, 10);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(!label.empty()));
  std::string app_uri = "application://" + state_->config.identifier + ".desktop";
  const char* path = g_application_get_dbus_object_path(G_APPLICATION(state_->app));
  g_dbus_connection_emit_signal(bus, nullptr, path ? path : "/",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
}

std::optional<std::string> GtkBackend::clipboard_text() {
  // Waits in a nested loop for the owner's answer (at once when we own the clipboard).
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string result = text;
  g_free(text);
  return result;
}

// The emoji chooser for a page: GTK's own, which only a GtkEntry knows how to open, so a
// hidden entry of ours opens it and the chosen emoji goes into the page's focused field.

namespace {

// Finds the focused editable element of the page (through open shadow roots and same-origin
// frames) as `found`, with its box in the view's CSS pixels as `box`; null when none is.
constexpr const char* kFindEditable = R"js(
var found = null, box = null;
(function () {
  var el = document.activeElement, dx = 0, dy = 0;
  for (;;) {
    if (el && el.shadowRoot && el.shadowRoot.activeElement) { el = el.shadowRoot.activeElement; continue; }
    if (el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME')) {
      var inner = null;
      try { inner = el.contentDocument; } catch (e) {}
      if (!inner || !inner.activeElement) return;
      var r = el.getBoundingClientRect();
      dx += r.left + el.clientLeft; dy += r.top + el.clientTop;
      el = inner.activeElement;
      continue;
    }
    break;
  }
  if (!el) return;
  var doc = el.ownerDocument, editable = false;
  if (el.isContentEditable || doc.designMode === 'on') editable = true;
  else if (el.tagName === 'TEXTAREA') editable = !el.readOnly && !el.disabled;
  else if (el.tagName === 'INPUT')
    editable = !el.readOnly && !el.disabled &&
      ['text', 'search', 'url', 'tel', 'email', 'password'].indexOf(el.type) >= 0;
  if (!editable) return;
  found = el;
  var rect = el.getBoundingClientRect(), sel = doc.getSelection();
  // In rich text the caret itself, where the engine can tell it.
  if (el.isContentEditable && sel && sel.rangeCount) {
    var caret = sel.getRangeAt(0).getBoundingClientRect();
    if (caret.width || caret.height) rect = caret;
  }
  box = { x: rect.left + dx, y: rect.top + dy, width: rect.width, height: rect.height };
})();
)js";

struct PageAnswer {
  GMainLoop* loop = nullptr;
  guint timer = 0;  // until it fires
  bool done = false;
  std::optional<std::string> text;  // the script's string value
};

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<std::shared_ptr<PageAnswer>*>(data);
  GError* error = nullptr;
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      (*answer)->text = text;
      g_free(text);
    }
    g_object_unref(value);
  }
  g_clear_error(&error);
  (*answer)->done = true;
  if ((*answer)->loop) g_main_loop_quit((*answer)->loop);  // gone after a timeout
  delete answer;
}

// The string a script answers, waited for in a nested loop (the menu's caller needs its
// answer now); nullopt after a second or for any other value.
std::optional<std::string> ask_page(WebKitWebView* view, const std::string& script) {
  auto answer = std::make_shared<PageAnswer>();
  answer->loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_page_answer, new std::shared_ptr<PageAnswer>(answer));
  if (!answer->done) {
    answer->timer = g_timeout_add(
        1000,
        [](gpointer data) {
          auto* waiting = static_cast<PageAnswer*>(data);
          waiting->timer = 0;
          g_main_loop_quit(waiting->loop);
          return G_SOURCE_REMOVE;
        },
        answer.get());
    g_main_loop_run(answer->loop);
    if (answer->timer) g_source_remove(answer->timer);
  }
  g_main_loop_unref(answer->loop);
  answer->loop = nullptr;
  return answer->done ? answer->text : std::nullopt;
}

void on_emoji_picked(GtkWidget*, const char* text, gpointer data) {
  auto& sv = *static_cast<GtkBackend::State::Services*>(data);
  gtk_entry_set_text(GTK_ENTRY(sv.emoji_entry), "");  // GTK types it there too
  if (!sv.emoji_target || !text) return;
  auto literal = nimbra::json_string_literal(text);
  if (!literal) return;
  // The field that had the focus when the chooser opened, if it is still there and editable.
  std::string script = std::string(kFindEditable) +
                       "found && (found.focus(), found.ownerDocument.execCommand('insertText', "
                       "false, " +
                       *literal + "));";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(sv.emoji_target), script.c_str(), -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Opens the chooser pointing at `box` (the view's CSS pixels) of `view`; false when GTK
// offers none.
bool open_emoji_chooser(GtkBackend::State& st, WebKitWebView* view, const Json& box) {
  auto& sv = services_of(st);
  if (!sv.emoji_entry) {
    sv.emoji_entry = gtk_entry_new();
    g_object_ref_sink(sv.emoji_entry);
  }
  if (sv.emoji_target) g_object_remove_weak_pointer(G_OBJECT(sv.emoji_target), &sv.emoji_target);
  sv.emoji_target = view;
  g_object_add_weak_pointer(G_OBJECT(view), &sv.emoji_target);

  // The entry makes its chooser on the first request and keeps it.
  auto* chooser =
      static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(sv.emoji_entry), "gtk-emoji-chooser"));
  if (!chooser) {
    g_signal_emit_by_name(sv.emoji_entry, "insert-emoji");
    chooser =
        static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(sv.emoji_entry), "gtk-emoji-chooser"));
    if (!chooser || !GTK_IS_POPOVER(chooser)) return false;
    // It opened at the hidden entry, which is in no window; it opens again at the page.
    gtk_widget_hide(chooser);
    g_signal_connect(chooser, "emoji-picked", G_CALLBACK(on_emoji_picked), &sv);
  }
  double zoom = webkit_web_view_get_zoom_level(view);
  auto at = [&](const char* key) { return box.value(key, 0.0) * zoom; };
  GdkRectangle rect{static_cast<int>(at("x")), static_cast<int>(at("y")),
                    std::max(1, static_cast<int>(at("width"))),
                    std::max(1, static_cast<int>(at("height")))};
  gtk_popover_set_relative_to(GTK_POPOVER(chooser), GTK_WIDGET(view));
  gtk_popover_set_pointing_to(GTK_POPOVER(chooser), &rect);
  gtk_popover_popup(GTK_POPOVER(chooser));
  return true;
}

// The emoji chooser for the web view's focused field; false when nothing editable has the
// focus in its page.
bool page_emoji_chooser(GtkBackend::State& st, WebKitWebView* view) {
  auto answer = ask_page(view, std::string(kFindEditable) + "found ? JSON.stringify(box) : '';");
  if (!answer || answer->empty()) return false;
  Json box = nimbra::parse_json(*answer);
  if (!box.is_object()) return false;
  return open_emoji_chooser(st, view, box);
}

}  // namespace

// An action message goes along the focused widget and its parents, in the window that has
// the keyboard focus: the first that has the action's keybinding signal performs it. A web
// view performs the emoji chooser itself, for the page's focused field.
bool GtkBackend::send_responder_action(std::string_view selector) {
  const char* signal = nullptr;
  if (selector == "orderFrontCharacterPalette:") signal = "insert-emoji";
  GtkWindow* window = focused_toplevel(*state_);
  if (!signal || !window) return false;
  for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w)) {
    if (WEBKIT_IS_WEB_VIEW(w)) return page_emoji_chooser(*state_, WEBKIT_WEB_VIEW(w));
    if (g_signal_lookup(signal, G_OBJECT_TYPE(w))) {
      g_signal_emit_by_name(w, signal);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// PDF printing: poppler renders the pages into a GtkPrintOperation.

namespace {

struct PrintJob {
  PopplerDocument* document;
  ~PrintJob() { g_object_unref(document); }
};

void on_draw_page(GtkPrintOperation*, GtkPrintContext* context, gint page_number, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  PopplerPage* page = poppler_document_get_page(job->document, page_number);
  if (!page) return;
  double pw = 0, ph = 0;  // points
  poppler_page_get_size(page, &pw, &ph);
  double cw = gtk_print_context_get_width(context), ch = gtk_print_context_get_height(context);
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  // A landscape page on portrait paper (or the reverse) is turned a quarter.
  bool rotate = (pw > ph) != (cw > ch);
  double w = rotate ? ph : pw, h = rotate ? pw : ph;
  // Scaled down to fit the printable area, never up; centred in it.
  double scale = std::min(1.0, std::min(cw / w, ch / h));
  cairo_save(cr);
  cairo_translate(cr, (cw - w * scale) / 2, (ch - h * scale) / 2);
  cairo_scale(cr, scale, scale);
  if (rotate) {
    cairo_translate(cr, ph, 0);
    cairo_rotate(cr, M_PI / 2);
  }
  poppler_page_render_for_printing(page, cr);
  cairo_restore(cr);
  g_object_unref(page);
}

}  // namespace

bool GtkBackend::present_pdf_print_dialog(const std::filesystem::path& pdf) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(pdf, ec);
  if (ec) return false;
  // poppler takes an absolute file URI; what it cannot load is for the caller's fallback.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return false;
  PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (!document) return false;
  int pages = poppler_document_get_n_pages(document);
  if (pages <= 0) {
    g_object_unref(document);
    return false;
  }
  auto* job = new PrintJob{document};
  GtkPrintOperation* op = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(op, pages);
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);  // poppler's unit, whatever the printer
  gtk_print_operation_set_job_name(op, absolute.filename().c_str());
  g_signal_connect_data(
      op, "draw-page", G_CALLBACK(on_draw_page), job,
      [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, GConnectFlags(0));
  // Where no printer is wanted (tests, headless runs) the pages go to a PDF file instead.
  if (const char* out = g_getenv("ZORVANE_PRINT_TO_FILE")) {
    gtk_print_operation_set_export_filename(op, out);
    GtkPrintOperationResult result =
        gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, nullptr);
    g_object_unref(op);
    return result != GTK_PRINT_OPERATION_RESULT_ERROR;
  }
  // The dialog runs without holding the loop. "done" lets go of the reference it was given
  // (a failure that ends the run at once may never say "done": one operation is left).
  gtk_print_operation_set_allow_async(op, TRUE);
  g_object_ref(op);
  g_signal_connect(op, "done",
                   G_CALLBACK(+[](GtkPrintOperation* o, GtkPrintOperationResult, gpointer) {
                     g_object_unref(o);
                   }),
                   nullptr);
  GError* error = nullptr;
  GtkPrintOperationResult result = gtk_print_operation_run(
      op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, dialog_parent(*state_), &error);
  g_clear_error(&error);
  g_object_unref(op);
  return result != GTK_PRINT_OPERATION_RESULT_ERROR;
}

// The application is the one registered for the type: the file's content is never sniffed,
// so a document that holds a script cannot pick the script's handler. The launch does not
// wait for the application.
Result<void> GtkBackend::open_with_default_app_for_type(const std::filesystem::path& file,
                                                        std::string_view content_type) {
  const std::string type(content_type);
  GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!info) return nimbra::err("no application opens " + type);
  GFile* target = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, target);
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  GError* error = nullptr;
  bool launched = g_app_info_launch(info, files, G_APP_LAUNCH_CONTEXT(context), &error);
  std::string message = error ? error->message : "the application could not be started";
  g_clear_error(&error);
  if (context) g_object_unref(context);
  g_list_free(files);
  g_object_unref(target);
  g_object_unref(info);
  if (!launched) return nimbra::err(message);
  return {};
}

// ---------------------------------------------------------------------------------------
// The default handler of a URL scheme: GIO's, by desktop id ("ai.nimbra.mail" for
// ai.nimbra.mail.desktop).

std::optional<std::string> GtkBackend::default_handler_for_scheme(std::string_view scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> result;
  if (const char* id = g_app_info_get_id(info)) {
    std::string_view s = id;
    if (s.ends_with(".desktop")) s.remove_suffix(std::strlen(".desktop"));
    result = std::string(s);
  }
  g_object_unref(info);
  return result;
}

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
    std::string message = error ? error->message : "cannot set the default handler";
    g_clear_error(&error);
    return nimbra::err(message);
  }
  return nimbra::ok();
}

void GtkBackend::show_notification(const std::string& title,
                                   const std::optional<std::string>& body) {
  if (!state_->app) return;
  GNotification* n = g_notification_new(title.c_str());
  if (body) g_notification_set_body(n, body->c_str());
  g_application_send_notification(G_APPLICATION(state_->app), nullptr, n);
  g_object_unref(n);
}

}  // namespace zorvane::gtk
