#pragma once
// GTK-side state of the backend, shared by its source files. Main thread only, except the
// task queue (under its mutex) and the main thread's id.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "zorvane/gtk/gtk_backend.h"
#include "zorvane/openings.h"

namespace zorvane::gtk {

// The one window class every window of the shell shares, with its unhandled-Escape action.
class GtkWindowClass final : public WindowClass {
 public:
  bool add_cancel_operation(std::function<void(NativeWindow&)> action) override {
    if (cancel_operation) return false;
    cancel_operation = std::move(action);
    return true;
  }
  std::function<void(NativeWindow&)> cancel_operation;
};

class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(GtkWindowClass* cls) : cls_(cls) {}
  WindowClass* window_class() override { return cls_; }
  uint64_t style_mask() const override { return fullscreen ? kStyleMaskFullScreen : 0; }
  bool fullscreen = false;  // GDK_WINDOW_STATE_FULLSCREEN as last reported

 private:
  GtkWindowClass* cls_;
};

struct WindowEntry {
  WindowId id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menu_slot = nullptr;  // where the menu bar goes
  std::unique_ptr<GtkNativeWindow> native;
  // The address of a new-window request the core allowed, until the engine's "create" for it.
  std::string approved_new_window;
  // The address the shell itself loads, until its navigation request: the one request known
  // to be the main frame's (the engine does not say which frame navigates).
  std::string own_load;
  // Addresses the core made downloads, until their response (or their download) arrives.
  std::set<std::string> download_only;
  // Addresses whose main-frame response became a download, until that download starts.
  std::set<std::string> main_frame_downloads;
  // What the window's page may open (the opener, new-window events, save panels).
  OpeningBudget openings{""};
  // Keys held down in the view (hardware codes), and when each was last pressed (the
  // engine hands back a key the page left, an event with the same time): a press of a held
  // key is its repeat.
  std::set<guint16> held_keys;
  std::map<guint16, guint32> key_pressed_at;
  // The engine download whose save panel is shown, until the user answers: the window's one
  // panel of its downloads. Compared only, never used.
  const WebKitDownload* save_panel = nullptr;
  // The current load has committed (a new document is shown) and has not finished yet.
  bool load_committed = false;
  int x = 0, y = 0, width = 0, height = 0;  // as last configured
  // Shown once (show_new_window): until then, the window is being made and counts as shown.
  bool shown = false;
  // Where the window was when it was last hidden (gtk_window_move's terms): a window shown
  // again comes back there, not where the window manager would place a new one.
  std::optional<std::pair<int, int>> hidden_at;
  // A maximise the shell asked for, until the desktop reports the window maximised (or until
  // this time, g_get_monotonic_time's): meanwhile the window counts as maximised, so that the
  // configure events that come before the maximised state never pass for its normal size.
  gint64 maximize_pending_until = 0;
  guint attention_timer = 0;  // the check whether a window brought forward got the focus
};

// What a request to bring a window forward came with from the desktop: the xdg-activation
// token or startup-notification id of the launch or of the status icon's host, and an X event
// time (0: none). Kept for the next window brought forward, for a short while only.
struct Activation {
  std::string token;
  guint32 time = 0;
  gint64 at = 0;  // g_get_monotonic_time when it came
};

// The script world of the program's own questions to its pages and of its own page scripts:
// nothing the page's scripts replace (prototypes, JSON) applies there, and the page cannot
// reach what is registered there.
inline constexpr const char* kProgramWorld = "zorvane-shell";

// gtk_status_icon.cpp: the StatusNotifierItems.
struct StatusIcons;
struct StatusIconsDeleter {
  void operator()(StatusIcons* icons) const;
};

// gtk_notification.cpp: the notifications the desktop shows, and the requests on their way.
struct Notifications;
struct NotificationsDeleter {
  void operator()(Notifications* notifications) const;
};

struct EmojiChooser;
// gtk_responder.cpp: lets go of the chooser, which goes soon after (never at once: see there).
void let_go_of_chooser(EmojiChooser& emoji);

// The emoji chooser for a page (gtk_responder.cpp), made on first use: the hidden entry that
// opens it, its chooser (the window it sits in only lets go of it when it closes; the next
// request from another window makes a new one), and the web view it is for.
struct EmojiChooser {
  GtkWidget* entry = nullptr;
  GtkWidget* chooser = nullptr;  // a reference of ours
  gpointer target = nullptr;     // the WebKitWebView, a weak pointer
  // The pages' answers still awaited; cancelled when the chooser is let go.
  GCancellable* questions = nullptr;

  EmojiChooser() = default;
  EmojiChooser(const EmojiChooser&) = delete;
  EmojiChooser& operator=(const EmojiChooser&) = delete;
  ~EmojiChooser() { clear(); }
  void clear() {
    if (questions) {
      g_cancellable_cancel(questions);
      g_object_unref(std::exchange(questions, nullptr));
    }
    let_go_of_chooser(*this);
    if (target) g_object_remove_weak_pointer(G_OBJECT(target), &target);
    target = nullptr;
    if (entry) g_object_unref(std::exchange(entry, nullptr));
  }
};

struct PendingIpc {
  WebKitURISchemeRequest* request = nullptr;  // a reference of ours
  WindowId window = 0;
  GInputStream* body = nullptr;    // ours; null: the request has none
  GCancellable* cancel = nullptr;  // ours; for the read under way
  size_t unchecked = 0;            // its part of State::unchecked_ipc_bytes
  // Until the first part is handed over (gtk_backend.cpp).
  std::string url, first;
  std::optional<std::string> origin;
};

struct GtkBackend::State {
  std::vector<std::string> args;
  BackendEvents* events = nullptr;  // while run() runs
  BackendConfig config;
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};

  std::mutex queue_lock;  // guards the three members below
  std::deque<std::function<void()>> queue;
  bool queue_scheduled = false;
  bool accepting = true;

  std::map<WindowId, std::unique_ptr<WindowEntry>> windows;
  // Windows the engine opened for an allowed new-window request; unknown to the core.
  std::vector<GtkWindow*> plain_windows;
  std::map<IpcRequestId, PendingIpc> ipc;
  IpcRequestId next_ipc = 1;
  size_t unchecked_ipc_bytes = 0;  // of the bodies whose key the core has not seen
  GtkWindowClass window_class;
  bool ready = false;

  std::map<UserFolder, std::filesystem::path> folders;
  // post_after's tasks, by their timeout's source id, until they run or the loop ends.
  std::map<guint, std::function<void()>> timers;
  gulong network_signal = 0;  // on the desktop's network monitor, while the loop runs

  // The launch's own activation token or startup id (read from the environment at start;
  // a second launch hands it to the running instance).
  std::string launch_token;
  std::optional<Activation> activation;  // gtk_present.cpp

  WindowEntry* find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second.get();
  }
  WindowEntry* find_view(WebKitWebView* view) {
    for (auto& [id, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }
  WindowEntry* find_window(GtkWidget* widget) {
    for (auto& [id, w] : windows)
      if (GTK_WIDGET(w->window) == widget) return w.get();
    return nullptr;
  }
  // The one rule for the shell's window in front: the window the desktop has made active
  // (the one whose menu bar or keys were used), else the shell's first window; null when it
  // has none. `shown_only`: a hidden window never stands in (a dialog for it would not be
  // seen).
  WindowEntry* window_in_front(bool shown_only = false);
  void drain_queue();
  // Lets go of a command call (finished or not) and what is left of its body.
  void release(IpcRequestId id);
  // Finishes the window's pending command calls as transport failures.
  void release_ipc_of(WindowId window);

  // The menu bar every window shows (gtk_menus.cpp); none until the core sets one.
  std::optional<MenuData> menu_bar;
  // Dialogs on screen, with the callback each owes its caller (gtk_dialogs.cpp).
  std::map<GtkNativeDialog*, DialogCallback> dialogs;
  EmojiChooser emoji;
  std::unique_ptr<StatusIcons, StatusIconsDeleter> status_icons;
  std::unique_ptr<Notifications, NotificationsDeleter> notifications;
};

// gtk_window.cpp
// The window and its web view, with every signal the core hears of.
Result<void> make_window(GtkBackend::State& state, WindowId id, const WindowSpec& spec);
// Toggles between maximised and not.
void toggle_maximized(GtkWindow* window);

// gtk_present.cpp: showing windows, and bringing them forward with the desktop's activation.
// The application, whose activate, open and command-line requests hand over the activation
// that the launch came with (their platform data).
GtkApplication* new_application(GtkBackend::State& state, const char* id, GApplicationFlags flags);
// Reads the launch's token from the environment (before GTK starts, which takes the startup
// id for itself) and keeps it from the program's children.
void take_launch_token(GtkBackend::State& state);
// Keeps what a request to bring a window forward came with; a token or a time left empty
// keeps the one that came just before.
void keep_activation(GtkBackend::State& state, const std::string& token, guint32 time);
// Shows a hidden window where it was when it was hidden.
void show_window(GtkBackend::State& state, WindowEntry& window);
// Hides a window, noting where it was.
void hide_window(GtkBackend::State& state, WindowEntry& window);
// The first show of a window the core made (show_new_window).
void show_new_window(GtkBackend::State& state, WindowEntry& window);
// Unminimises, shows and focuses the window with the activation kept for it; where the
// desktop refuses the focus, the window asks for attention.
void bring_forward(GtkBackend::State& state, WindowEntry& window);
// Makes the window clear its attention request once it has the focus.
void follow_focus(GtkBackend::State& state, WindowEntry& window);
// Maximises the window, which counts as maximised from now on (WindowEntry).
void maximize_window(WindowEntry& window);
// False where the compositor places windows and never tells one where it is (Wayland): what
// GTK answers for the position there is not the window's.
bool position_known(WindowEntry& window);

// gtk_dialogs.cpp
// The shell's save panel (GtkBackend::save_file).
void show_save_dialog(GtkBackend::State& state, SaveFileRequest request, DialogCallback done);
// The parent of a dialog: the window in front among those shown; null when none is shown.
GtkWindow* dialog_parent(GtkBackend::State& state);
// Closes the dialogs still on screen when the loop ends; their callbacks are destroyed
// uncalled.
void end_dialogs(GtkBackend::State& state);

// gtk_menus.cpp
// Installs the current menu bar (if any) into a window's slot, replacing the one it had.
void attach_menu_bar(GtkBackend::State& state, WindowEntry& window);
// A status icon's menu: the items report through on_menu_item when activated.
GtkWidget* build_status_menu(GtkBackend::State& state, const std::vector<MenuItem>& items);
// Adds to a window's content manager the script that gives the menu the formatting keys the
// engine would take for itself in rich text.
void add_format_key_script(GtkBackend::State& state, WebKitUserContentManager* content);

}  // namespace zorvane::gtk
