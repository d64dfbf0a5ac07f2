// The menu bar and the status icons' menus, with their accelerators and standard items.
#include <cctype>
#include <map>

#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

namespace {

// Turns an accelerator's key name into a GDK keyval in three steps: the named table, then a single
// letter or digit, then GDK's own key names.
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
  // Lowercasing makes "K" and "k" the same keyval, so Shift comes only from the Accelerator's own
  // flag and never from the letter's case.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(key[0])));
  return gdk_keyval_from_name(key.c_str());  // F1 ... F24 and the other named keys
}

// Alt maps to GDK's MOD1 mask and super to SUPER, so control plus shift gives GDK_CONTROL_MASK |
// GDK_SHIFT_MASK.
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
  // With no window in front, every per-window item below does nothing. The loops still run, and
  // HideOthers then hides every window, since no entry's window equals null.
  WindowEntry* target = st.window_in_front();
  GtkWindow* window = target ? target->window : nullptr;
  WebKitWebView* view = target ? target->view : nullptr;
  // Editing commands go to the front window's web view only.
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
      if (target) hide_window(st, *target);
      break;
    case StandardItem::HideOthers:
      for (auto& [id, w] : st.windows)
        if (w->window != window) hide_window(st, *w);
      break;
    case StandardItem::ShowAll:
      for (auto& [id, w] : st.windows) show_window(st, *w);
      break;
    case StandardItem::Fullscreen:
      if (window) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // A window with no GdkWindow yet reads as not fullscreen, so it is made fullscreen.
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
    // These have no action. build_item gives Services no row, and a Separator row has no activate
    // handler.
    case StandardItem::Separator:
    case StandardItem::Services:
      break;
  }
}

// A standard item's fixed label and its accelerator text in gtk_accelerator_parse's syntax.
struct StandardLabel {
  const char* label;
  const char* accel;  // GTK accelerator text, or null
};
// Maximize shows as "Zoom". The final return covers a value outside the enum's cases.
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
  // Reached only for an enum value no case names; it yields an empty label with no accelerator.
  return {"", nullptr};
}

// The data of one item's activate handler. It is heap-allocated per item and deleted by the
// handler's destroy notify, so it lives exactly as long as the connection. `standard` is set for
// standard items and `id` for the program's own items.
struct ItemClosure {
  GtkBackend::State* state;
  std::string id;
  std::optional<StandardItem> standard;
};

// A standard item is run here; any other item reports its id to the program's events, if an event
// sink is set.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<ItemClosure*>(data);
  if (c->standard) {
    run_standard(*c->state, *c->standard);
    return;
  }
  if (c->state->events) c->state->events->on_menu_item(c->id);
}

// Keys WebKitGTK binds itself in a page's field (its cut, copy, paste and select all): the
// label shows them, and no accelerator of ours acts on them as well. It has no binding for
// undo and redo: those are the menu's, as every key the page lets through.
bool page_handles_itself(StandardItem kind) {
  // Only these four are left to the page. Every other standard item with a key gets a live
  // accelerator.
  switch (kind) {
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

// Returns a new widget for one item, or null for Services and for any kind not handled. Callers
// skip a null result.
GtkWidget* build_item(GtkBackend::State& st, const MenuItemData& item, GtkAccelGroup* accel) {
  switch (item.kind) {
    case MenuItemData::Kind::Submenu: {
      // A mnemonic label, so an underscore in the label marks the menu's access key.
      GtkWidget* w = gtk_menu_item_new_with_mnemonic(item.label.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(st, item.items, accel));
      return w;
    }
    case MenuItemData::Kind::Standard: {
      if (item.standard == StandardItem::Separator) return gtk_separator_menu_item_new();
      if (item.standard == StandardItem::Services) return nullptr;  // no such menu here
      StandardLabel label = standard_label(item.standard);
      GtkWidget* w = gtk_menu_item_new_with_label(label.label);
      // With an accel group and an item the page doesn't handle itself, the key is bound and
      // shown. Otherwise it is only drawn on the label, with no binding; this covers cut, copy,
      // paste and select all, and every standard key in status menus.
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
      // An item with `enabled` false is shown greyed out and cannot be activated.
      gtk_widget_set_sensitive(w, item.enabled);
      // Custom items get no accelerator without a group, not even as label text. This is the case
      // for status menus.
      if (item.accelerator && accel) {
        guint key = key_of(item.accelerator->key);
        // A key that maps to 0 is not bound.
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

// True only for the standard Separator item; a Submenu or Item is never a separator.
bool is_separator(const MenuItem& item) {
  return item->kind == MenuItemData::Kind::Standard && item->standard == StandardItem::Separator;
}

GtkWidget* build_menu(GtkBackend::State& st, const std::vector<MenuItem>& items,
                      GtkAccelGroup* accel) {
  GtkWidget* menu = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  // Whether the last appended row was a separator. It is updated only when a widget is actually
  // appended.
  bool after_separator = false;
  for (const MenuItem& item : items) {
    if (!item) continue;
    // An item with no row here (the services) leaves its two separators together: one goes
    // with it.
    if (is_separator(item) && after_separator) continue;
    if (GtkWidget* w = build_item(st, *item, accel)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
      after_separator = is_separator(item);
    }
  }
  return menu;
}

// WebKitGTK binds Control+B and Control+I in rich text to bold and italic of its own, applied
// once the page has let the key through; it then counts the key as handled, so a menu item on
// the key would never act. This script, in the program's own world (the page can neither see
// nor fake it), cancels that formatting when such a key caused it and reports the key, which
// then goes to the menu as any other key the page let through. A key the page cancels never
// formats, and so is never reported.
// The formatting is the key's only when it is the key's own default action: after the key's
// dispatch has ended, within the same task, with no script calling. The page's execCommand
// makes the same trusted input, but always with the page's script (and execCommand itself)
// below the listener.
constexpr const char* kFormatKeyHandler = "zorvaneFormatKey";
// `code` is the lowercase letter only for a KeyA–KeyZ physical key, else empty. format_key_of
// rejects the empty case.
constexpr const char* kFormatKeyScript = R"js((function () {
  var key = null;  // the key pressed with a modifier, until its task has ended
  addEventListener('keydown', function (e) {
    key = e.isTrusted && (e.ctrlKey || e.altKey || e.metaKey) ? e : null;
    if (key) setTimeout(function () { if (key === e) key = null; }, 0);
  }, true);
  addEventListener('beforeinput', function (e) {
    var k = key;
    // Only once the key's own dispatch has ended: a page's handler may format on it itself.
    if (!k || !e.isTrusted || k.eventPhase !== 0 || k.defaultPrevented) return;
    if (e.inputType !== 'formatBold' && e.inputType !== 'formatItalic') return;
    // The engine's default action calls this listener directly: its stack is this one frame.
    if (String(new Error().stack).split('\n').length !== 1) return;
    key = null;
    // The page is told of no formatting that does not happen (an editor of its own would
    // format as well).
    e.preventDefault();
    e.stopImmediatePropagation();
    var code = /^Key[A-Z]$/.test(k.code) ? k.code.slice(3).toLowerCase() : '';
    webkit.messageHandlers.zorvaneFormatKey.postMessage(
      [e.inputType, code, k.ctrlKey, k.shiftKey, k.altKey, k.metaKey]);
  }, true);
})();)js";

// The reported key, checked: [input type, letter, ctrl, shift, alt, meta].
struct FormatKey {
  // True for formatBold, false for formatItalic.
  bool bold = false;
  // The keyval of the reported lowercase letter.
  guint key = 0;
  GdkModifierType mods{};
};
// Checks the posted array and returns nothing unless it holds a known input type and a single
// letter a–z. An entry that is not a string reads as empty text, and an entry that is not a
// boolean reads as false, so a malformed message is rejected rather than misread.
std::optional<FormatKey> format_key_of(JSCValue* v) {
  if (!v || !jsc_value_is_array(v)) return std::nullopt;
  // Each element fetched is a new reference, released after it is read.
  auto at = [&](guint i) { return jsc_value_object_get_property_at_index(v, i); };
  auto text = [&](guint i) -> std::string {
    JSCValue* p = at(i);
    std::string out;
    if (jsc_value_is_string(p)) {
      char* chars = jsc_value_to_string(p);
      out = chars;
      g_free(chars);
    }
    g_object_unref(p);
    return out;
  };
  auto flag = [&](guint i) {
    JSCValue* p = at(i);
    bool set = jsc_value_is_boolean(p) && jsc_value_to_boolean(p);
    g_object_unref(p);
    return set;
  };
  FormatKey out;
  std::string type = text(0), letter = text(1);
  if (type != "formatBold" && type != "formatItalic") return std::nullopt;
  if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z') return std::nullopt;
  out.bold = type == "formatBold";
  out.key = gdk_unicode_to_keyval(static_cast<guint32>(letter[0]));
  int m = 0;
  if (flag(2)) m |= GDK_CONTROL_MASK;
  if (flag(3)) m |= GDK_SHIFT_MASK;
  if (flag(4)) m |= GDK_MOD1_MASK;
  // Meta maps to GDK_META_MASK here, unlike mods_of, which uses the SUPER mask for its `super`
  // flag.
  if (flag(5)) m |= GDK_META_MASK;
  out.mods = static_cast<GdkModifierType>(m);
  return out;
}

// Finds the window whose web view uses this content manager, then offers the key to that window's
// accel groups. If no item takes it, the bold or italic toggle the script cancelled is run
// instead, so the text still formats.
void on_format_key(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                   gpointer data) {
  auto* st = static_cast<GtkBackend::State*>(data);
  WindowEntry* window = nullptr;
  for (auto& [id, w] : st->windows)
    if (webkit_web_view_get_user_content_manager(w->view) == content) window = w.get();
  auto key = format_key_of(webkit_javascript_result_get_js_value(result));
  // A message from a content manager with no window, or one that fails the check, is dropped. The
  // formatting the script cancelled then does not happen.
  if (!window || !key) return;
  // With no item on the key, the engine's own formatting after all.
  if (!gtk_accel_groups_activate(G_OBJECT(window->window), key->key, key->mods))
    webkit_web_view_execute_editing_command(window->view,
                                            key->bold ? "ToggleBold" : "ToggleItalic");
}

}  // namespace

// Installs the script and its message handler on one content manager, both in kProgramWorld. The
// script is injected at document start in all frames, so it must be added before pages load to see
// their first keys. `st` is kept as the handler's data and must outlive the content manager.
void add_format_key_script(GtkBackend::State& st, WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kFormatKeyScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProgramWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script.
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kFormatKeyHandler,
                                                                       kProgramWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kFormatKeyHandler).c_str(),
                   G_CALLBACK(on_format_key), &st);
}

// Rebuilds one window's bar from st.menu_bar. It destroys the widgets in menu_slot and removes all
// of the window's accel groups, so no key of an earlier bar stays bound. With no menu bar set, the
// window is left with no bar and no accelerators.
void attach_menu_bar(GtkBackend::State& st, WindowEntry& window) {
  // Drop the bar this window had; every window shows the current one.
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.menu_slot));
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window.window));
  // The groups are copied out first, because removing a group changes the list GTK returned.
  std::vector<GtkAccelGroup*> old;
  for (GSList* l = groups; l; l = l->next) old.push_back(GTK_ACCEL_GROUP(l->data));
  for (GtkAccelGroup* g : old) gtk_window_remove_accel_group(window.window, g);
  if (!st.menu_bar) return;

  // A new group per window and per rebuild, since each bound item belongs to one group.
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuItem& item : st.menu_bar->items)
    if (item)
      if (GtkWidget* w = build_item(st, *item, accel))
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), w);
  // The window holds its own reference, so the group lives on with the window.
  g_object_unref(accel);
  gtk_box_pack_start(GTK_BOX(window.menu_slot), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(window.menu_slot);
}

// Keeps a copy of the menu and rebuilds the bar of every open window. It never fails.
Result<void> GtkBackend::set_menu_bar(const MenuData& menu) {
  state_->menu_bar = menu;
  for (auto& [id, w] : state_->windows) attach_menu_bar(*state_, *w);
  return nimbra::ok();
}

// Status menus get no accel group: custom items show no key, and standard items only display
// theirs.
GtkWidget* build_status_menu(GtkBackend::State& st, const std::vector<MenuItem>& items) {
  return build_menu(st, items, nullptr);
}

}  // namespace zorvane::gtk
