// The responder chain for action messages, and the emoji chooser for a page: GTK's own,
// which only a GtkEntry knows how to open, so a hidden entry of ours opens it and the chosen
// emoji goes into the page's focused field.
#include <memory>

#include "base/json.h"
#include "zorvane/gtk/gtk_services.h"

namespace zorvane::gtk {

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

}  // namespace zorvane::gtk
