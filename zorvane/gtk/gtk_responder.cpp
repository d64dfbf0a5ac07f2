// The responder chain for action messages, and the emoji chooser for a page: GTK's own,
// which only a GtkEntry knows how to open, so a hidden entry of ours opens it and the chosen
// emoji goes into the page's focused field.
#include <algorithm>
#include <cmath>
#include <memory>

#include "base/json.h"
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

namespace {

// Where an action message goes: the toplevel with the keyboard focus (a dialog or a window
// the engine opened included), else the window in front.
GtkWindow* focused_toplevel(GtkBackend::State& st) {
  GtkWindow* focused = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(l->data))) focused = GTK_WINDOW(l->data);
  g_list_free(toplevels);
  if (focused) return focused;
  WindowEntry* front = st.window_in_front();
  return front ? front->window : nullptr;
}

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

// The program's question to a page runs in its own world (kProgramWorld); the answer is still
// checked as any outside input is.
// How long the page has to say whether a field has the focus; then the answer is "none".
constexpr guint kFieldQuestionMs = 1000;

// The box of the page's answer in the view's pixels, within the view: only an object of four
// finite numbers is one; anything else means no field.
std::optional<GdkRectangle> field_box(JSCValue* answer, WebKitWebView* view) {
  if (!answer || !jsc_value_is_object(answer)) return std::nullopt;
  double v[4];
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    JSCValue* p = jsc_value_object_get_property(answer, keys[i]);
    bool number = p && jsc_value_is_number(p);
    v[i] = number ? jsc_value_to_double(p) : 0;
    if (p) g_object_unref(p);
    if (!number || !std::isfinite(v[i])) return std::nullopt;
  }
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view), &a);
  const double zoom = webkit_web_view_get_zoom_level(view);
  const double width = std::max(1, a.width), height = std::max(1, a.height);
  // Clamped as doubles first: only then is each a valid int.
  const double x = std::clamp(v[0] * zoom, 0.0, width - 1);
  const double y = std::clamp(v[1] * zoom, 0.0, height - 1);
  const double w = std::clamp(v[2] * zoom, 1.0, width - x);
  const double h = std::clamp(v[3] * zoom, 1.0, height - y);
  return GdkRectangle{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                      static_cast<int>(h)};
}

void on_emoji_picked(GtkWidget*, const char* text, gpointer data) {
  auto& emoji = *static_cast<EmojiChooser*>(data);
  if (emoji.entry) gtk_entry_set_text(GTK_ENTRY(emoji.entry), "");  // GTK types it there too
  if (!emoji.target || !text) return;
  auto literal = nimbra::json_string_literal(text);
  if (!literal) return;
  // The field that had the focus when the chooser opened, if it is still there and editable.
  std::string script = std::string(kFindEditable) +
                       "found && (found.focus(), found.ownerDocument.execCommand('insertText', "
                       "false, " +
                       *literal + "));";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(emoji.target), script.c_str(), -1,
                                      kProgramWorld, nullptr, nullptr, nullptr, nullptr);
}

// Destroyed by another hand: ours goes too.
void on_chooser_destroyed(GtkWidget*, gpointer data) {
  let_go_of_chooser(*static_cast<EmojiChooser*>(data));
}

}  // namespace

// GTK fills a new chooser from an idle of its own, and one finalized before that idle first
// ran logs a critical warning (a pop-up closed, or a chooser replaced, right after it came
// up). So a chooser goes from an idle of the same priority added now, which runs after that
// one; the entry makes a new one on the next request.
void let_go_of_chooser(EmojiChooser& emoji) {
  GtkWidget* chooser = std::exchange(emoji.chooser, nullptr);
  if (!chooser) return;
  g_signal_handlers_disconnect_by_data(chooser, &emoji);
  if (emoji.entry) {
    g_signal_handlers_disconnect_by_data(chooser, emoji.entry);
    g_object_set_data(G_OBJECT(emoji.entry), "gtk-emoji-chooser", nullptr);
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      chooser, g_object_unref);
}

namespace {

// Opens the chooser pointing at `rect` of `view`; false when GTK offers none.
bool open_emoji_chooser(GtkBackend::State& st, WebKitWebView* view, const GdkRectangle& rect) {
  auto& emoji = st.emoji;
  // A chooser never moves to another window: the one it sat in may go at any time.
  if (emoji.chooser &&
      gtk_widget_get_toplevel(emoji.chooser) != gtk_widget_get_toplevel(GTK_WIDGET(view)))
    let_go_of_chooser(emoji);
  if (!emoji.entry) {
    emoji.entry = gtk_entry_new();
    g_object_ref_sink(emoji.entry);
  }
  if (emoji.target) g_object_remove_weak_pointer(G_OBJECT(emoji.target), &emoji.target);
  emoji.target = view;
  g_object_add_weak_pointer(G_OBJECT(view), &emoji.target);

  // The entry makes its chooser on the first request and keeps it.
  if (!emoji.chooser) {
    g_signal_emit_by_name(emoji.entry, "insert-emoji");
    auto* chooser =
        static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(emoji.entry), "gtk-emoji-chooser"));
    if (!chooser || !GTK_IS_POPOVER(chooser)) return false;
    // It opened at the hidden entry, which is in no window; it opens again at the page.
    gtk_widget_hide(chooser);
    emoji.chooser = GTK_WIDGET(g_object_ref(chooser));
    g_signal_connect(chooser, "emoji-picked", G_CALLBACK(on_emoji_picked), &emoji);
    g_signal_connect(chooser, "destroy", G_CALLBACK(on_chooser_destroyed), &emoji);
  }
  // A chooser still fading out from the last pick would finish hiding after this popup: it
  // goes at once instead (a key pressed soon after a pick, or on a busy machine).
  if (gtk_widget_get_visible(emoji.chooser)) gtk_widget_hide(emoji.chooser);
  gtk_popover_set_relative_to(GTK_POPOVER(emoji.chooser), GTK_WIDGET(view));
  gtk_popover_set_pointing_to(GTK_POPOVER(emoji.chooser), &rect);
  gtk_popover_popup(GTK_POPOVER(emoji.chooser));
  return true;
}

// The page's answer to "which field has the focus", awaited by the action's callback: the
// answer or the timer, whichever comes first, answers it.
struct FieldQuestion {
  GtkBackend::State* state;
  GCancellable* cancel;  // ours; cancelled when the chooser is let go, and then `state` is gone
  std::function<void(bool)> done;
  guint timer = 0;
  void answer(bool performed) {
    if (auto d = std::exchange(done, nullptr)) d(performed);
  }
  ~FieldQuestion() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancel);
  }
};

void on_field_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FieldQuestion> q(static_cast<FieldQuestion*>(data));
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  g_clear_error(&error);
  if (!g_cancellable_is_cancelled(q->cancel) && q->done) {
    std::optional<GdkRectangle> box = field_box(value, view);
    q->answer(box && open_emoji_chooser(*q->state, view, *box));
  }
  if (value) g_object_unref(value);
}

// Asks the page for its focused field and opens the chooser there when it answers; `done`
// learns whether it opened (false for no field, after a second, or when the view is gone).
void page_emoji_chooser(GtkBackend::State& st, WebKitWebView* view,
                        std::function<void(bool)> done) {
  auto& emoji = st.emoji;
  if (!emoji.questions) emoji.questions = g_cancellable_new();
  auto* q = new FieldQuestion{&st, G_CANCELLABLE(g_object_ref(emoji.questions)), std::move(done)};
  q->timer = g_timeout_add(
      kFieldQuestionMs,
      [](gpointer data) {
        auto* waiting = static_cast<FieldQuestion*>(data);
        waiting->timer = 0;
        waiting->answer(false);
        return G_SOURCE_REMOVE;
      },
      q);
  std::string script =
      std::string("try {") + kFindEditable + "found ? box : null; } catch (e) { null; }";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kProgramWorld, nullptr,
                                      emoji.questions, on_field_answer, q);
}

}  // namespace

// An action message goes along the focused widget and its parents, in the window that has
// the keyboard focus: the first that has the action's keybinding signal performs it. A web
// view performs the emoji chooser itself, for the page's focused field, once its page says
// which that is: no loop runs inside the action meanwhile.
void GtkBackend::send_responder_action(std::string_view selector, std::function<void(bool)> done) {
  const char* signal = nullptr;
  if (selector == "orderFrontCharacterPalette:") signal = "insert-emoji";
  GtkWindow* window = focused_toplevel(*state_);
  if (!signal || !window) return done(false);
  for (GtkWidget* w = gtk_window_get_focus(window); w; w = gtk_widget_get_parent(w)) {
    if (WEBKIT_IS_WEB_VIEW(w))
      return page_emoji_chooser(*state_, WEBKIT_WEB_VIEW(w), std::move(done));
    if (g_signal_lookup(signal, G_OBJECT_TYPE(w))) {
      g_signal_emit_by_name(w, signal);
      return done(true);
    }
  }
  done(false);
}

}  // namespace zorvane::gtk
