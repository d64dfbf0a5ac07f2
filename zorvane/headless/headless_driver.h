#pragma once
// The platform's side of a HeadlessBackend, for tests: runs the app on a loop thread of its
// own, plays what the user, the engine and the system would do, and reads back what the shell
// did.
//
//   zorvane::headless::HeadlessDriver driver;
//   auto app = driver.start(std::move(builder), std::move(context));  // setup has run
//   driver.load_page("main", "https://nimbra.app/app/");              // handlers run
//   auto answer = driver.invoke("main", "print_pdf", {{"filename", "a.pdf"}},
//                               "https://nimbra.app");                 // through the bridge
//   EXPECT_EQ(answer.error(), "Command print_pdf not allowed by ACL");
//   driver.drain();                                                    // posted work done
//   EXPECT_THAT(driver.scripts("main"), ...);
//   driver.stop();                                                     // exit_app(0)
//
// Threads: start() runs run_app on a loop thread of the driver's own, which is the app's main
// thread. Every call below may be made from the test thread: it runs its work on the loop
// thread and waits for it (directly when already there, e.g. inside a handler). run_app may
// also be called on the test thread itself with backend() (it then returns when the app
// exits, e.g. at once when the setup hook fails).
//
// Page loads are played by the test (page_load, load_page). Records are kept after the app
// has stopped.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane/dev_hooks.h"
#include "zorvane/headless/headless_backend.h"

namespace zorvane::headless {

inline constexpr std::string_view kLocalOrigin = dev_hooks::kLocalOrigin;
using namespace std::chrono_literals;

class HeadlessDriver {
 public:
  HeadlessDriver() = default;
  ~HeadlessDriver();  // stops a started app and waits for it
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  HeadlessBackend& backend() { return backend_; }

  // ---- Before start: what the platform reports.
  void set_launch_links(std::vector<std::string> links);
  // Defaults: see HeadlessBackend().
  void set_user_folder(UserFolder folder, std::optional<std::filesystem::path> path);

  // ---- Running the app on the driver's loop thread.
  // Answers once the setup hook has run: the app, or the failure run_app ended with.
  Result<AppHandle> start(AppBuilder builder, AppContext context);
  // exit_app(app, 0) and wait: run_app's answer.
  Result<int> stop();
  // Waits for run_app to end by itself (exit_app from the app): its answer.
  Result<int> wait_for_exit();
  AppHandle app() const;
  // Runs `fn` on the loop thread and waits; false when the loop does not run.
  bool run_on_loop(std::function<void()> fn);
  // Waits until the loop has run every task posted so far, and those they posted.
  bool drain();

  // ---- Windows, by label (the open window with that label, else the last one closed).
  std::vector<std::string> window_labels() const;  // open ones, in creation order
  bool has_window(std::string_view label) const;   // open
  std::optional<WindowSpec> window_spec(std::string_view label) const;
  std::string current_url(std::string_view label) const;
  // A navigation request (the main frame's, without a gesture, unless `info` says otherwise):
  // true when the handler allowed it (the address is then recorded). Unless `info` brings
  // its own, what it may open comes from the window's opening budget; a request marked as
  // the user's gesture stands for a click of its own.
  bool navigate(std::string_view label, std::string_view url,
                NavigationInfo info = {.main_frame = true});
  // A new-window request, with the window's opening budget as navigate has it.
  NewWindowDecision request_new_window(std::string_view label, std::string_view url,
                                       NewWindowFeatures features = {}, bool user_gesture = false);
  void page_load(std::string_view label, std::string_view url, PageLoadStage stage);
  // navigate, then Started and Finished when allowed; answers the navigation's answer.
  bool load_page(std::string_view label, std::string_view url);
  // The user's close button: true when the window closed (not vetoed).
  bool request_close(std::string_view label);
  void window_event(std::string_view label, WindowEventKind kind);
  // The process behind the window's page ends (as a crash or the engine's API would end it).
  void end_web_process(std::string_view label, WebProcessEnd reason);
  // A load of the window's own document fails on the network: the core's answer (true: it
  // showed something in its place).
  bool fail_load(std::string_view label, std::string_view url, LoadFailure failure);
  // The desktop's network changes.
  void network_changed(bool available);
  // The last document the shell showed with load_html ("" when none); current_url is then
  // "about:blank".
  std::string shown_html(std::string_view label) const;
  void set_geometry(std::string_view label, const WindowGeometry& geometry);
  WindowGeometry geometry(std::string_view label) const;
  void set_maximized(std::string_view label, bool maximized);
  // While set, is_maximized fails with this text.
  void fail_maximized_query(std::string_view label, std::optional<std::string> error);
  void set_fullscreen(std::string_view label, bool fullscreen);  // style mask bit too
  // Runs the window class's unhandled-Escape action; false when it has none.
  bool press_unhandled_escape(std::string_view label);
  bool has_cancel_operation() const;
  // The next create_window fails with this text.
  void fail_next_window(std::string error);
  // While set, windows report no native window.
  void set_native_windows_missing(bool missing);
  void fail_zoom(std::optional<std::string> error);

  std::vector<std::string> scripts(std::string_view label) const;   // evaluated, in order
  std::vector<WindowAction> actions(std::string_view label) const;  // Close not included
  std::vector<double> zooms(std::string_view label) const;
  int drag_starts(std::string_view label) const;

  // ---- Command calls through the real bridge, as core.js would make them. `origin` is the
  // Origin header the engine would send (nullopt: none); `key` replaces the run's key.
  IpcAnswer invoke(std::string_view label, std::string_view command, Json args = Json::object(),
                   std::optional<std::string> origin = std::string(kLocalOrigin),
                   std::optional<std::string> key = std::nullopt,
                   std::chrono::milliseconds wait = 10s);
  std::future<IpcAnswer> invoke_async(std::string_view label, std::string_view command,
                                      Json args = Json::object(),
                                      std::optional<std::string> origin = std::string(kLocalOrigin),
                                      std::optional<std::string> key = std::nullopt);
  // A raw request from the window's web view; a body longer than kIpcFirstPart reaches the
  // core in two steps, as from the real transport.
  std::future<IpcAnswer> send_ipc(std::string_view label, IpcRequest request);
  std::string invoke_key() const;
  std::string ipc_url(std::string_view command) const;  // the address core.js would use

  // ---- Menus, status icons, links.
  std::optional<MenuData> menu_bar() const;
  int menu_bar_sets() const;
  std::vector<std::pair<StatusIconId, StatusIconSpec>> status_icons() const;
  void activate_menu_item(std::string_view id);
  void icon_event(StatusIconId icon, IconEvent event);
  void open_links(std::vector<std::string> links);  // as a second instance hands them over

  // ---- Dialogs. Each request takes the next queued answer; with none queued it answers
  // "nothing chosen". While holding, requests wait until released.
  void queue_dialog_answer(DialogAnswer answer);
  void hold_dialogs(bool hold);
  bool wait_for_held_dialogs(size_t count, std::chrono::milliseconds wait = 10s) const;
  void release_dialogs(const DialogAnswer& answer);  // every held one
  std::vector<DialogRecord> dialogs() const;

  // ---- Timers (post_after): held until fired, whatever their delay.
  std::vector<std::chrono::milliseconds> timers() const;  // the waiting ones, in order
  void fire_timers();                                     // runs every waiting one

  // ---- Platform services.
  std::vector<std::string> badge_labels() const;
  void set_clipboard(std::optional<std::string> text);
  void set_responder_answer(bool performed);
  std::vector<std::string> responder_actions() const;
  void set_print_answer(bool printed);
  std::vector<std::filesystem::path> print_requests() const;
  // Files handed to the default application of a type, with that type; each succeeds.
  std::vector<std::pair<std::filesystem::path, std::string>> default_app_opens() const;
  std::optional<std::string> default_handler(std::string_view scheme) const;
  void set_default_handler(std::string scheme, std::optional<std::string> identifier);
  void fail_default_handler_set(std::optional<std::string> error);
  // The notifications a service took, in order. While a refusal is set, none takes one and
  // the backend answers with that text.
  std::vector<NotificationRecord> notifications() const;
  void refuse_notifications(std::optional<std::string> error);
  // The desktop tells of a notification (a click, its closing).
  void notification_event(NotificationId id, NotificationEvent event);

 private:
  using Record = HeadlessBackend::Record;

  const Record* find(std::string_view label) const;  // under backend_.mutex_
  Record* find(std::string_view label);              // under backend_.mutex_
  std::optional<WindowId> open_id(std::string_view label) const;
  // The window's opening budget for one request.
  TakeOpening opening_of(WindowId id, bool user_gesture);
  // A copy of what `field` reads from the window's record; `fallback` when there is none.
  template <class T, class F>
  T read(std::string_view label, F field, T fallback = T()) const;

  HeadlessBackend backend_;
  std::thread loop_;
  AppHandle app_;                          // under backend_.mutex_
  std::optional<Result<int>> run_result_;  // under backend_.mutex_
};

}  // namespace zorvane::headless
