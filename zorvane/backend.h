#pragma once
// The platform seam of the shell. The core (zorvane/*.cpp) is backend-neutral; it drives one
// `Backend` (GTK in zorvane/gtk/, in-memory in zorvane/headless/) and receives the platform's
// events through `BackendEvents`.
//
// Threads: every Backend member and every BackendEvents call happens on the main thread (the
// thread running `Backend::run`), except the members marked [any]. Completion callbacks
// (dialogs, child watches) are called later on the main thread, never from inside the call
// that started them.
//
// The command transport (both backends implement exactly this):
//   page:    fetch(POST) to "<ipc_scheme>://localhost/<command>" (the command name
//            percent-encoded with encodeURIComponent), body the text
//            {"key":"<invoke key>","args":<JSON object>} sent with the Content-Type
//            kCallContentType followed by the invoke key (still a simple request: no
//            preflight). The IPC scheme is a custom scheme of its own, registered secure
//            and CORS-enabled, so that every call is cross-origin and carries an Origin header.
//   backend: reads the body's first part (at most kIpcFirstPart bytes) and hands it to
//            BackendEvents::on_ipc_request with the calling web view's window and the
//            request's Origin header exactly as the engine sent it (never anything the body
//            claims), then waits for the core's word. A backend whose engine cannot give
//            every body a page can send (WebKitGTK: not a Blob's) first drops, unread, a
//            request of any other Content-Type, as the core drops a call without the key.
//   core:    judges the call by its name, the key at the start of the body and the access
//            rule; only then does it have the rest of a longer body read (read_ipc_body).
//            It answers with answer_ipc (status 200: body = the JSON result; status 400: body
//            = the failure text as a JSON string) or drop_ipc (wrong key or malformed request:
//            nothing is answered; the backend releases the request as a transport failure).
//            Every answer carries Content-Type "application/json" and
//            Access-Control-Allow-Origin = IpcResponse::allow_origin.
//
// The local origin: the backend serves "<local_scheme>://<local_host>/<path>" from
// BackendConfig::assets (key "/<path>", the asset's mime type as Content-Type; unknown key:
// 404). Both schemes are the shell's own; the core treats pages on them as local.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/accelerator.h"
#include "zorvane/zorvane.h"

namespace zorvane {

// A window with its one web view, named by the core. 0 is never a window.
using WindowId = uint64_t;
using IpcRequestId = uint64_t;
using StatusIconId = uint64_t;
using NotificationId = uint64_t;  // named by the core; 0 is never one

// ---------------------------------------------------------------------------------------
// Menu model: built by zorvane/menu.cpp, read by the backends (Accelerator: accelerator.h).

struct MenuItemData {
  enum class Kind { Item, Standard, Submenu };
  Kind kind = Kind::Item;
  std::string id;                                   // Item: reported by on_menu_item when activated
  std::string label;                                // Item, Submenu
  bool enabled = true;                              // Item
  std::optional<Accelerator> accelerator;           // Item
  StandardItem standard = StandardItem::Separator;  // Standard: label and action are the
                                                    // platform's (Quit: on_quit_requested)
  std::vector<MenuItem> items;                      // Submenu
  MenuRole role = MenuRole::None;                   // Submenu
};
struct MenuData {
  std::vector<MenuItem> items;  // the bar's submenus, or a status icon's items
};

// ---------------------------------------------------------------------------------------
// What the core asks a backend to make.

struct WindowSpec {
  std::string label;
  std::string url;  // the address to load: an outside address, or "<local origin>/<path>"
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  // Run at document start in the main frame only, in this order (the shell's bundles with
  // this run's invoke key, the components' scripts, then the window's own script).
  std::vector<std::string> init_scripts;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;
  WindowId parent = 0;  // 0: none
};

// A window's persistent state, in logical points (the window-state component's six kinds).
struct WindowGeometry {
  Position position;  // not finite: the desktop does not say where its windows are
  Size inner_size;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

struct StatusIconSpec {
  std::string rgba;  // decoded pixels, 8-bit RGBA rows top to bottom, straight alpha
  uint32_t width = 0, height = 0;
  std::optional<std::string> tooltip;
  Menu menu;  // may be null; its items report through on_menu_item
  bool menu_on_left_click = true;
};

// A notification for the desktop's notification service.
struct NotificationSpec {
  std::string app_name;  // the program's name, as the service may show it
  std::string title;
  std::optional<std::string> body;
  RgbaImage icon;  // the program's own; no pixels: none
};
// What the desktop tells of a notification it shows: the user clicked it (its default
// action), or it is gone (closed by the user or the service, or taken away after its click).
enum class NotificationEvent { Clicked, Closed };

struct FolderPickRequest {
  std::string title;
  std::optional<std::filesystem::path> start;
};
struct SaveFileRequest {
  std::string suggested_name;
  std::optional<std::filesystem::path> start;
  std::vector<FileFilter> filters;
  std::string title;
};
enum class UserFolder { Config, Home, Documents, Downloads, Temp };
// The XDG user-dirs convention for Documents and Downloads: the folder the user's
// configuration names (`configured`); where none does (a fresh account, a minimal desktop),
// the usual folder in `home` when it exists, else `home` itself; nullopt without either.
// Never the folder the program was started from. Empty paths count as none.
std::optional<std::filesystem::path> user_dir_by_convention(
    UserFolder which, const std::optional<std::filesystem::path>& configured,
    const std::optional<std::filesystem::path>& home);

// The Content-Type of a command request is this followed by the invoke key.
inline constexpr std::string_view kCallContentType = "text/plain;charset=UTF-8;key=";

// How much of a command request's body the core sees before it judges the call: enough for
// the key, which core.js writes first. Nothing past it is read for a call without the key.
inline constexpr size_t kIpcFirstPart = 16u << 10;
// The most a backend holds, all requests together, of bodies whose key the core has not yet
// seen; a request that finds no room is dropped at once.
inline constexpr size_t kMaxUncheckedIpcBytes = 64u << 20;

// One command call as the engine delivered it.
struct IpcRequest {
  std::string url;  // "<ipc_scheme>://localhost/<percent-encoded command>"
  // {"key":"...","args":{...}}: the whole body when `whole`, else its first kIpcFirstPart
  // bytes (read_ipc_body brings the rest).
  std::string body;
  // The request's Origin header as the engine sent it ("https://nimbra.app",
  // "zorvane://localhost", "null"); nullopt when it carried none.
  std::optional<std::string> origin;
  bool whole = true;
};
// A whole body, in the pieces it was read into (the first part first); nullopt when it could
// not be read.
using IpcBody = std::optional<std::vector<std::string>>;
struct IpcResponse {
  int status = 200;  // 200 result, 400 rejection
  std::string body;  // JSON text
  std::string allow_origin;
};

// Deferred answers. An engine that reads a scheme answer in small pieces, one message between
// processes each, takes seconds over a file-sized one; a backend may then hand a large answer
// to the page apart from its fetch:
//   backend: when may_defer_answer says so and it has a token for the call (128 random bits
//            as hex; none: the answer goes the plain way), it answers the fetch with the body
//            "null", the answer's status and the header kDeferredAnswerHeader = the token
//            (exposed to the page through Access-Control-Expose-Headers), and calls the page's
//            window.__ZORVANE__[kDeferredAnswerFunction](token, status, index, count, part)
//            once for each of deferred_answer_parts(body), in order (deferred_part_script).
//   page:    core.js resolves or rejects the call with the parts put together, whether they
//            arrive before or after the fetch resolves.
// A backend that never defers answers every call the plain way; the page sees no difference.
inline constexpr std::string_view kDeferredAnswerHeader = "X-Zorvane-Deferred";
inline constexpr std::string_view kDeferredAnswerFunction = "__zorvaneDeferredAnswer";
// Answers up to this size go the plain way.
inline constexpr size_t kDeferAnswersAbove = 256u << 10;
// About the size of one part: one message for the whole answer is slower (the engine copies it
// several times, each into fresh pages, one stage after another); parts this size reuse
// memory, and the stages overlap.
inline constexpr size_t kDeferredAnswerPart = 1u << 20;
// Whether `response` may be deferred into the page the calling view shows now (`page_url`):
// only a large answer of valid UTF-8 without NUL, and only while that page is still of the
// origin that made the call (else the fetch gets the answer itself).
bool may_defer_answer(const IpcResponse& response, std::string_view page_url);
// The answer's parts, about kDeferredAnswerPart bytes each, cut between UTF-8 sequences.
std::vector<std::string_view> deferred_answer_parts(std::string_view body);
// The body of the function a backend calls in the page, with the arguments token, status,
// index, count and part: hands the part to core.js's receiver where the page has one.
const std::string& deferred_part_script();

struct BackendConfig {
  std::string identifier;    // the bundle identifier, e.g. "ai.nimbra.mail" (application id)
  std::string local_scheme;  // "zorvane"
  std::string local_host;    // "localhost"
  std::string ipc_scheme;    // "zorvane-ipc"
  std::shared_ptr<const AssetSource> assets;  // may be null: every local request is a 404
  // This run's invoke key. It reaches pages inside the shell's bundle (WindowSpec); the GTK
  // backend reads only the bodies of requests whose Content-Type names it, the headless
  // backend's test driver signs its calls with it.
  std::string invoke_key;
};

// ---------------------------------------------------------------------------------------
// Events from the backend to the core. All on the main thread.

class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // Once, when the loop runs, before anything else happens.
  virtual void on_ready() = 0;
  // Every navigation request of a web view (main frame and frames, the first load included),
  // before it goes out; Deny cancels it, Download makes it a download (see
  // NavigationDecision). An address the URL parser refuses is not offered and is cancelled.
  virtual NavigationDecision on_navigation(WindowId window, const Url& url,
                                           const NavigationInfo& info) = 0;
  // The page asked for a new window (window.open, a link targeting a new window). Deny: no
  // window and no web view are created. Allow: the backend lets the engine open it in a plain
  // window of its own, unknown to the core (no bundles, no commands, no events).
  virtual NewWindowDecision on_new_window(WindowId window, const Url& url,
                                          const NewWindowFeatures& features) = 0;
  // Started when a new page is committed, Finished when a committed page has loaded (also
  // when it failed after its commit). A load that never commits (a failed provisional load, a
  // response without content such as a 204) reports neither: the page before it stays, and
  // the backend dispatches the plain event "zorvane:load-abandoned" on its window, since it
  // saw "beforeunload" and no other event follows.
  virtual void on_page_load(WindowId window, const Url& url, PageLoadStage stage) = 0;
  // Every window event. For CloseRequested (the user's close button) the answer says whether
  // the close was vetoed; when it was not, the backend destroys the window. Destroyed is the
  // last event of a window (also after destroy_window).
  virtual bool on_window_event(WindowId window, WindowEventKind kind) = 0;
  // A command call from `window`'s web view; answer with answer_ipc or drop_ipc.
  virtual void on_ipc_request(WindowId window, IpcRequestId request, IpcRequest ipc) = 0;
  // A menu item of the bar or of a status icon's menu was activated.
  virtual void on_menu_item(std::string_view id) = 0;
  virtual void on_icon_event(StatusIconId icon, const IconEvent& event) = 0;
  // A notification shown under `id` was clicked or has gone; nothing follows Closed, and
  // nothing comes for a notification once another has taken its place.
  virtual void on_notification_event(NotificationId /*id*/, NotificationEvent /*event*/) {}
  // Links handed over by a second instance of the program.
  virtual void on_links_opened(std::vector<std::string> links) = 0;
  // The standard Quit item (or the platform's quit request): the core ends the app with 0.
  virtual void on_quit_requested() = 0;
  // The process behind the window's page ended; the view shows no live page until the next
  // load.
  virtual void on_web_process_ended(WindowId /*window*/, WebProcessEnd /*reason*/) {}
  // A load of the window's own document failed on the network (see LoadFailureHandler). True:
  // the core has put something in its place, and the backend shows no error page of its own
  // and reports no Finished for the failed load.
  virtual bool on_load_failed(WindowId /*window*/, const Url& /*url*/,
                              const LoadFailure& /*failure*/) {
    return false;
  }
  // The desktop's network changed; `available`: it has one now.
  virtual void on_network_changed(bool /*available*/) {}
};

// ---------------------------------------------------------------------------------------

class Backend {
 public:
  virtual ~Backend() = default;

  // The loop. `run` blocks on the calling thread (which becomes the main thread), calls
  // events.on_ready() once the loop runs, and returns after quit(); a failure to start is
  // the answer. Pending tasks are dropped (destroyed, not run) when the loop ends.
  virtual Result<void> run(BackendEvents& events, const BackendConfig& config) = 0;
  virtual void quit() = 0;
  // [any] Queue `task` to the main thread. False (task destroyed) once the loop has ended.
  // Tasks posted before run() wait for the loop.
  virtual bool post(std::function<void()> task) = 0;
  // [any] As post, run once `delay` has passed; a task still waiting when the loop ends is
  // dropped unrun.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // [any]
  virtual bool is_main_thread() const = 0;

  // Windows. create_window makes the window and its web view and starts loading spec.url
  // (that load passes on_navigation first); events for `id` may arrive during the call. The
  // window is not shown yet: show_new_window follows once the components have applied what
  // they keep of it (apply_window_geometry), so that it first appears with its own size and
  // place.
  virtual Result<void> create_window(WindowId id, const WindowSpec& spec) = 0;
  virtual void show_new_window(WindowId /*id*/) {}
  // Destroys the window without a close request; on_window_event(Destroyed) follows.
  virtual void destroy_window(WindowId id) = 0;
  // Any action but Close (the core turns Close into a close request and destroy_window).
  virtual Result<void> window_action(WindowId id, WindowAction action) = 0;
  // bring_window_forward (zorvane.h): by default the three actions it stands for.
  virtual void bring_forward(WindowId id) {
    for (WindowAction action : {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus})
      (void)window_action(id, action);
  }
  virtual Result<bool> is_maximized(WindowId id) = 0;
  virtual Result<void> start_dragging(WindowId id) = 0;
  virtual std::optional<WindowGeometry> window_geometry(WindowId id) = 0;
  virtual Result<void> apply_window_geometry(WindowId id, const WindowGeometry& geometry) = 0;
  // Loads an address in the window's web view; it passes on_navigation first.
  virtual Result<void> load_url(WindowId /*id*/, const std::string& /*url*/) {
    return nimbra::err("this backend cannot load pages");
  }
  // Shows `html` as a document on about:blank (opaque origin); it passes on_navigation first.
  virtual Result<void> load_html(WindowId /*id*/, const std::string& /*html*/) {
    return nimbra::err("this backend cannot load pages");
  }
  // Evaluated asynchronously in the page currently loaded; no result.
  virtual Result<void> evaluate_script(WindowId id, const std::string& script) = 0;
  // The address of the document the window's web view shows now; empty when none.
  virtual std::string page_url(WindowId id) = 0;
  // Success when the web view accepted the zoom level.
  virtual Result<void> set_zoom(WindowId id, double factor) = 0;
  // The native window stand-in, owned by the backend and valid until Destroyed; null when
  // the window's view has none.
  virtual NativeWindow* native_window(WindowId id) = 0;

  // The command transport (see the top of this file). Answers to unknown or already
  // released requests are ignored; requests of a destroyed web view are released by the
  // backend.
  virtual void answer_ipc(IpcRequestId request, IpcResponse response) = 0;
  virtual void drop_ipc(IpcRequestId request) = 0;
  // The call showed the right key: its body no longer counts against kMaxUncheckedIpcBytes
  // (read_ipc_body, answer_ipc and drop_ipc say the same).
  virtual void ipc_key_seen(IpcRequestId request) = 0;
  // Reads what follows the first part of the request's body (handed back as `first_part`),
  // without holding the loop; `done` runs later on the main thread with the whole body
  // (destroyed uncalled when the request is released first).
  virtual void read_ipc_body(IpcRequestId request, std::string first_part,
                             std::function<void(IpcBody)> done) = 0;

  // Menus and status icons. set_menu_bar replaces the bar (every window shows it).
  virtual Result<void> set_menu_bar(const MenuData& menu) = 0;
  virtual Result<void> create_status_icon(StatusIconId id, const StatusIconSpec& spec) = 0;

  // Dialogs: asynchronous; `done` runs once, later, on the main thread (destroyed uncalled
  // when the loop ends first).
  virtual void pick_folder(FolderPickRequest request, DialogCallback done) = 0;
  virtual void save_file(SaveFileRequest request, DialogCallback done) = 0;

  // [any] The user's folders; fixed for the run (looked up before the loop starts).
  // Config is the configuration base ($XDG_CONFIG_HOME); nullopt: the platform has none.
  virtual std::optional<std::filesystem::path> user_folder(UserFolder folder) const = 0;
  // [any] The links the program was launched with (raw command-line texts, non-links
  // included: the core parses and filters).
  virtual std::vector<std::string> launch_links() const = 0;
  // Calls on_exit with the child's wait status (as waitpid reports it) when the child
  // process `pid` ends; the loop is not blocked meanwhile.
  virtual void watch_child(int pid, std::function<void(int wait_status)> on_exit) = 0;

  // Platform services (see zorvane.h for their meaning).
  virtual void set_badge_label(const std::string& label) = 0;
  virtual std::optional<std::string> clipboard_text() = 0;
  // Answers `done` once, now or later (on the main thread).
  virtual void send_responder_action(std::string_view selector,
                                     std::function<void(bool performed)> done) = 0;
  virtual bool present_pdf_print_dialog(const std::filesystem::path& pdf) = 0;
  virtual Result<void> open_with_default_app_for_type(const std::filesystem::path& /*file*/,
                                                      std::string_view content_type) {
    return nimbra::err("no application opens " + std::string(content_type));
  }
  virtual std::optional<std::string> default_handler_for_scheme(std::string_view scheme) = 0;
  virtual Result<void> set_default_handler_for_scheme(std::string_view scheme,
                                                      std::string_view identifier) = 0;
  // Hands `spec` to the desktop's notification service, to be shown under `id`; when a
  // notification is still shown under `replaces` (0: none), the new one takes its place.
  // Requests are handled one after another, in order. `done` runs once, later: success once a
  // service has taken the notification, else the reason none did (what was shown under
  // `replaces` then stays as it was).
  virtual void show_notification(NotificationId id, const NotificationSpec& spec,
                                 NotificationId replaces,
                                 std::function<void(Result<void>)> done) = 0;
};

}  // namespace zorvane
