#pragma once
// The desktop shell's public API: everything the app layer may call. Backend-neutral; the
// GTK backend and the headless test backend both implement it (see backend.h).
//
// Threads: each function is marked [main], [any] or [worker]; threads.h says what they mean
// and holds the ways work moves between threads.
#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "zorvane/context.h"
#include "zorvane/threads.h"

namespace zorvane {

using nimbra::Error;
using nimbra::Json;
using nimbra::Result;
using nimbra::url::Url;

class App;
class Window;
class Backend;
using AppHandle = std::shared_ptr<App>;
using WindowRef = std::shared_ptr<Window>;

// ---------------------------------------------------------------------------------------
// Windows

enum class WindowAction { Minimize, Maximize, Unmaximize, Unminimize, Show, Hide, Close, Focus };
enum class PageLoadStage { Started, Finished };
enum class NewWindowDecision { Allow, Deny };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct Size {
  double width = 0, height = 0;
};
struct Position {
  double x = 0, y = 0;
};

// Asks the requesting window's opening budget (openings.h) for one opening of `what` now: an
// address handed to the system opener, or a page event made from a new-window request. True
// when it may happen; a refusal has been reported. The backend binds it to the window and to
// what the engine told of the request. Empty: nothing may open.
using TakeOpening = std::function<bool(std::string_view what)>;

// What the page asked for with its new window (window.open features); handlers may ignore it.
struct NewWindowFeatures {
  std::optional<Size> size;
  std::optional<Position> position;
  TakeOpening take_opening;
};

// What the engine tells of a navigation request besides its address.
struct NavigationInfo {
  // Known to be the navigation of the window's own document, not of a frame in it. A backend
  // whose engine does not say which frame navigates reports true only for the loads it
  // starts itself.
  bool main_frame = false;
  bool user_gesture = false;  // started by the user (a click, a key), not by a script alone
  TakeOpening take_opening;
};
// Download: the address is not shown; what it gives goes through the save panel like any
// download the engine starts (a frame's load of it is refused).
enum class NavigationDecision { Allow, Deny, Download };
using NavigationHandler =
    std::function<NavigationDecision(const Url& url, const NavigationInfo& info)>;
// Allow lets the engine open the page in a window of its own, outside the shell's windows.
using NewWindowHandler =
    std::function<NewWindowDecision(const Url& url, const NewWindowFeatures& features)>;
using PageLoadHandler = std::function<void(Window& window, const Url& url, PageLoadStage stage)>;

// Why a load of a window's own document failed on its way over the network.
enum class LoadFailureKind {
  NameNotResolved,   // the host's name could not be looked up
  Refused,           // nothing takes connections at the address
  Unreachable,       // no route to the host or to its network
  TimedOut,          // the host did not answer in time
  ConnectionLost,    // the connection ended before the page had come
  Certificate,       // the site's certificate was not accepted
  SecureConnection,  // no secure connection could be set up with the site
};
// Why a certificate was not accepted.
enum class CertificateProblem {
  UnknownAuthority,
  OtherSite,
  NotYetValid,
  Expired,
  Revoked,
  Insecure,
  Unchecked
};
struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::ConnectionLost;
  std::string engine_text;                      // the engine's own words for it
  std::vector<CertificateProblem> certificate;  // Certificate: each problem found
};
// A load of the window's own document (the main frame's, not a frame's) failed for one of
// the reasons above; loads that were cancelled, stopped by a policy, or answered with an error
// page by the server are not reported. True: the handler puts something of its own in the
// page's place, and the engine shows no error page of its own; false: the engine's page.
using LoadFailureHandler =
    std::function<bool(Window& window, const Url& url, const LoadFailure& failure)>;

// Where a window's page comes from: an outside address, or a page of the shell's local origin.
struct WebUrl {
  Url url;
};
struct LocalUrl {
  std::string path;  // e.g. "/index.html"
};
using WindowUrl = std::variant<WebUrl, LocalUrl>;

struct WindowOptions {
  std::string label;
  WindowUrl url = LocalUrl{"/index.html"};
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  // Run at the start of every document of the main frame only (after the shell's bundles).
  std::optional<std::string> initialization_script;
  bool drag_drop_enabled = true;  // the shell's own file drag-and-drop handler
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;  // window buttons, logical points
  NavigationHandler navigation_handler;            // empty: every navigation proceeds
  NewWindowHandler new_window_handler;             // empty: the shell's default (deny)
  PageLoadHandler page_load_handler;
  LoadFailureHandler load_failure_handler;  // empty: the engine's own error pages
  WindowRef parent;                         // made a child of this window
};

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Resized,
  Moved,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  ThemeChanged
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  bool close_vetoed() const { return vetoed_; }

 private:
  friend void veto_close(const WindowEvent& event);
  WindowEventKind kind_;
  mutable bool vetoed_ = false;
};
using WindowEventHandler = std::function<void(const WindowEvent& event)>;

// [main] Refuse a close request; the window stays open. No effect on other events.
void veto_close(const WindowEvent& event);

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual AppHandle app() const = 0;
};

// [any] On the main thread the window and its web view exist when the call returns. From a
// worker thread, the checks run at once (a label in use fails with
// "a window with label `{label}` already exists"), setting the parent waits for the main
// thread's answer, and the creation itself is posted and not waited for (its failure is
// silent). The result is then null.
Result<WindowRef> open_window(const AppHandle& app, WindowOptions options);
// [any] The window with that label, or null.
WindowRef find_window(const AppHandle& app, std::string_view label);
// [any] Posted to the main thread, not waited for. Failure when the loop no longer runs.
Result<void> send_window_action(const WindowRef& window, WindowAction action);
// [any] What the user asked for when they want the window back (a click on the status icon,
// a link opened with the program, a second launch, a click on a notification): unminimised,
// shown where it was and given the focus, with the activation that came with the request
// (the launch's token, the status icon host's token, the event time); where the desktop still
// refuses the focus, the window asks for the user's attention. Posted like a window action.
Result<void> bring_window_forward(const WindowRef& window);
// [any] Asks the main thread and waits (from the main thread: answered directly).
Result<bool> query_window_maximized(const WindowRef& window);
// [main] Replaces the window's event handler.
void set_window_event_handler(const WindowRef& window, WindowEventHandler handler);
// [any] Evaluated later in the page currently loaded, no result. Failure when the window has
// no web view or the loop no longer runs.
Result<void> run_page_script(const WindowRef& window, std::string script);
// [main] Success when the web view accepted the zoom request.
Result<void> set_page_zoom(const WindowRef& window, double factor);
// [main] Loads `url` in the window as its first load was: the navigation handler decides.
Result<void> load_window_url(const WindowRef& window, const WindowUrl& url);
// [main] Shows `html` in the window as a document of its own on about:blank. Its origin is
// opaque, so no command is granted to it; its loads pass the navigation handler.
Result<void> load_window_html(const WindowRef& window, std::string html);

// Why the process behind a window's page ended.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };
// Called on the main thread when the process behind a window's page has ended: the window
// shows no live page (no script runs in it) until something is loaded in it again.
using WebProcessEndHandler = std::function<void(const WindowRef& window, WebProcessEnd reason)>;
// [main] Replaces the application's handler. Without one, such a window stays as it is.
void set_web_process_end_handler(const AppHandle& app, WebProcessEndHandler handler);
// [main] The address of the document the window shows now (a page's own moves within its
// document included); nullopt when it shows none or the window is gone.
std::optional<Url> window_page_url(const WindowRef& window);

// Called on the main thread whenever the desktop's network changes, with whether the desktop
// has a network now (a route to the outside, as the system reports it).
using NetworkHandler = std::function<void(bool available)>;
// [main] Replaces the application's handler.
void set_network_handler(const AppHandle& app, NetworkHandler handler);

// The stand-in of the native window object behind a window: it has a window class, shared
// by every window the shell makes, on which an action for an Escape press that nothing
// handled may be installed once; and a style mask whose bit 0x4000 is set in full screen.
class WindowClass {
 public:
  virtual ~WindowClass() = default;
  // Installs `action` as the class's own unhandled-Escape action. False (and nothing
  // changed) when the class already has one of its own.
  virtual bool add_cancel_operation(std::function<void(class NativeWindow&)> action) = 0;
};
inline constexpr uint64_t kStyleMaskFullScreen = 0x4000;
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual WindowClass* window_class() = 0;  // null when there is none
  virtual uint64_t style_mask() const = 0;
};
// [main] Failure "view to be installed in window" when the window's view has no native window.
Result<NativeWindow*> native_window_of(const WindowRef& window);

// ---------------------------------------------------------------------------------------
// Application, builder and state

class Component;  // a component (see component.h)
using SetupHook = std::function<Result<void>(const AppHandle& app)>;

struct CommandCall;
// Takes the call (moves from it) and answers true, or leaves it and answers false.
using CommandHandler = std::function<bool(CommandCall& call)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& register_component(std::shared_ptr<Component> component);
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_setup_hook(SetupHook hook);

 private:
  friend Result<int> run_app(AppBuilder builder, AppContext context, Backend& backend);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

AppBuilder create_app_builder();
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: ";
// Runs the event loop on the calling (main) thread until exit_app; answers the exit status,
// or a failure to start. A setup-hook failure writes "Failed to setup app: {}" to standard
// error and stops (the answer is a failure with that same text). When it returns, the app
// has let go of its windows, handlers, components and state (only its context remains).
Result<int> run_app(AppBuilder builder, AppContext context, Backend& backend);
// [any] Ends the event loop; run_app answers `code`.
void exit_app(const AppHandle& app, int code);

const AppContext& app_context(const AppHandle& app);

namespace detail {
bool manage_state_any(const AppHandle& app, std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> try_get_state_any(const AppHandle& app, std::type_index type);
}  // namespace detail

// [any] One value per type; the first registration wins (answers whether this one did).
template <class T>
bool manage_state(const AppHandle& app, std::shared_ptr<T> value) {
  return detail::manage_state_any(app, typeid(T), std::move(value));
}
template <class T>
std::shared_ptr<T> try_get_state(const AppHandle& app) {
  return std::static_pointer_cast<T>(detail::try_get_state_any(app, typeid(T)));
}
// Aborts when absent: only for state the program itself registered.
template <class T>
T& get_state(const AppHandle& app) {
  auto p = try_get_state<T>(app);
  if (!p) std::abort();
  return *p;
}

// ---------------------------------------------------------------------------------------
// Commands

// One admitted page call, as handed to the command handler. Move-only; answered exactly once.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::string window_label;
  std::string webview_label;
  CallOrigin origin;
  AppHandle app;
  // Set by the bridge; called once. Ok: the result as compact JSON text; error: the failure
  // text itself.
  std::function<void(Result<std::string>)> responder;

  CommandCall() = default;
  // Moving leaves the source without a responder; assigning over an unanswered call rejects
  // that call first.
  CommandCall(CommandCall&& other) noexcept;
  CommandCall& operator=(CommandCall&& other) noexcept;
  CommandCall(const CommandCall&) = delete;
  ~CommandCall();  // a call dropped unanswered is rejected, so no page promise hangs
};

// [any] Answers the page's pending call once; later calls do nothing.
void resolve_command(CommandCall& call, Result<Json> answer);
// [any] As resolve_command, with a result already written as compact JSON text that is sent
// as it stands, so that a record's members keep their order. `json_text` is one JSON value.
void resolve_command_json_text(CommandCall& call, std::string json_text);
// The argument `key` of the call converted to T (std::string or int32_t). Failure:
// "invalid args `{key}` for command `{command}`: {reason}".
template <class T>
Result<T> read_command_arg(const CommandCall& call, std::string_view key);
template <>
Result<std::string> read_command_arg<std::string>(const CommandCall&, std::string_view);
template <>
Result<int32_t> read_command_arg<int32_t>(const CommandCall&, std::string_view);

AppHandle inject_app_handle(const CommandCall& call);
// The window whose page made the call.
Result<WindowRef> inject_calling_window(const CommandCall& call);

// ---------------------------------------------------------------------------------------
// Events and deep links

using EventHandler = std::function<void(std::string_view payload_json)>;
// [any] Handlers run on the main thread, in registration order.
void listen_event(const AppHandle& app, std::string event, EventHandler handler);
// [any] Delivers to native listeners and to every window's page listeners.
Result<void> emit_event(const AppHandle& app, std::string_view event, const Json& payload);

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// [any] `handler` gets the payload of each "deep-link://new-url" event: a JSON array of texts.
void register_deep_link_listener(const AppHandle& app, EventHandler handler);
// The links of the command line, parsed (non-links ignored); nullopt when there were none.
Result<std::optional<std::vector<Url>>> get_launch_urls(const AppHandle& app);

// ---------------------------------------------------------------------------------------
// Menus and the status icon

enum class StandardItem {
  Separator,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
  BringAllToFront,
  CloseWindow
};
enum class MenuRole { None, Window, Help };

struct MenuItemData;
using MenuItem = std::shared_ptr<const MenuItemData>;
struct MenuData;
using Menu = std::shared_ptr<const MenuData>;
using MenuHandler = std::function<void(const AppHandle& app, std::string_view id)>;

// Accelerators in the shell's notation: modifiers and one key joined by "+" ("CmdOrCtrl+N",
// "Control+Shift+Tab", "Control+CmdOrCtrl+Space"); "CmdOrCtrl" is Control here. A text that
// does not parse is an error.
Result<MenuItem> create_menu_item(const AppHandle& app, std::string id, std::string label,
                                  bool enabled, std::optional<std::string> accelerator);
Result<MenuItem> create_standard_item(const AppHandle& app, StandardItem kind);
Result<MenuItem> create_submenu(const AppHandle& app, std::string label,
                                std::vector<MenuItem> items, MenuRole role = MenuRole::None);
Result<Menu> create_menu(const AppHandle& app, std::vector<MenuItem> items);
// [main]
Result<void> set_app_menu(const AppHandle& app, Menu menu);
// [main] Appends to the one application-wide list; every click of every item (menu bar and
// status-icon menu) reaches every handler, in registration order.
void set_menu_handler(const AppHandle& app, MenuHandler handler);

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct IconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
using IconHandler = std::function<void(const AppHandle& app, const IconEvent& event)>;

struct StatusIconOptions {
  std::string png;  // PNG data; decoded first, undecodable data is an error and no icon
  std::optional<std::string> tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuHandler menu_handler;  // joins the application-wide list
  IconHandler icon_handler;
};
// [main]
Result<void> create_status_icon(const AppHandle& app, StatusIconOptions options);

// ---------------------------------------------------------------------------------------
// Dialogs, folders and the system opener

// A dialog's choice: nothing, a path, or an address in URL form.
using FilePath = std::variant<std::filesystem::path, Url>;
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// The save panel's title for a download, the engine's or the page's.
inline constexpr std::string_view kSaveDownloadTitle = "Save Download";
// [worker] Run on the main thread; the calling task waits. The title is the dialog window's.
Result<std::optional<FilePath>> pick_folder_dialog(const AppHandle& app, std::string title,
                                                   std::optional<std::filesystem::path> start);
Result<std::optional<FilePath>> save_file_dialog(const AppHandle& app, std::string title,
                                                 std::string suggested_name,
                                                 std::optional<std::filesystem::path> start,
                                                 std::vector<FileFilter> filters);

// [any] The same dialogs without waiting: shown on the main thread, `on_done` runs once there
// with the answer (or with a failure when the loop ends or no longer takes tasks first).
using DialogCallback = std::function<void(Result<std::optional<FilePath>>)>;
void pick_folder_dialog_async(const AppHandle& app, std::string title,
                              std::optional<std::filesystem::path> start, DialogCallback on_done);
void save_file_dialog_async(const AppHandle& app, std::string title, std::string suggested_name,
                            std::optional<std::filesystem::path> start,
                            std::vector<FileFilter> filters, DialogCallback on_done);

// $XDG_CONFIG_HOME/<identifier>
Result<std::filesystem::path> app_config_folder(const AppHandle& app);
Result<std::filesystem::path> home_folder(const AppHandle& app);
Result<std::filesystem::path> documents_folder(const AppHandle& app);
Result<std::filesystem::path> downloads_folder(const AppHandle& app);
Result<std::filesystem::path> temp_folder(const AppHandle& app);

// Runs the system opener with `target` as its single argument, no input, output discarded,
// and waits for it. Failures: the system's error when it cannot start; "Launcher {} failed
// with {}" (launcher, exit status). On the main thread it does not block the loop.
Result<void> open_with_system(const AppHandle& app, std::string target);
// [any] As open_with_system without waiting: the opener is started from the main thread and
// `on_done` runs once, on the main thread, with the outcome when it has exited (or with a
// failure when the loop ends or no longer takes tasks first).
void open_with_system_async(const AppHandle& app, std::string target,
                            std::function<void(Result<void>)> on_done);

// ---------------------------------------------------------------------------------------
// Platform services that stand in for the macOS ones. Each runs on the main thread; called on
// another thread, it goes there (and, where it answers, waits for the answer).

// [any] Launcher badge; an empty label shows none. Posted, not waited for, off the main thread.
void set_badge_label(const AppHandle& app, const std::string& label);
// [any] Plain text of the clipboard, or nothing.
std::optional<std::string> clipboard_text(const AppHandle& app);
// [any] Sends an action message (e.g. "orderFrontCharacterPalette:") along the focused widget chain
// and returns at once; `on_done` (on the main thread, exactly once) learns whether something
// performed it. A web view asks its page first, so the answer may come later.
void send_responder_action(const AppHandle& app, std::string_view selector,
                           std::function<void(bool performed)> on_done);
// [worker] The same, waited for; false at once on the main thread, which would wait on itself.
bool send_responder_action(const AppHandle& app, std::string_view selector);
// [any] Shows the print dialog for a PDF file; false when the file cannot be printed this way.
bool present_pdf_print_dialog(const AppHandle& app, const std::filesystem::path& pdf);
// [any] Opens `file` in the user's default application for `content_type` (a MIME type such as
// "application/pdf"), whatever its name or content would suggest. Failure: "no application
// opens {content_type}", or the launcher's error text.
Result<void> open_with_default_app_for_type(const AppHandle& app, const std::filesystem::path& file,
                                            std::string_view content_type);
// [any] The default handler's identifier for a URL scheme, or nothing.
std::optional<std::string> default_handler_for_scheme(const AppHandle& app,
                                                      std::string_view scheme);
Result<void> set_default_handler_for_scheme(const AppHandle& app, std::string_view scheme,
                                            std::string_view identifier);

// Debug records go nowhere: the program installs no log sink.
inline void log_debug(std::string_view /*target*/, std::string_view /*message*/) {}

}  // namespace zorvane
