#pragma once
// The in-memory backend: the real shell core with windows, web views and the main loop kept
// in memory, so that tests drive the platform's side and read back what the shell did.
//
//   zorvane::headless::HeadlessBackend backend;
//   auto app = backend.start(std::move(builder), std::move(context));  // setup has run
//   backend.load_page("main", "https://nimbra.app/app/");              // handlers run
//   auto answer = backend.invoke("main", "print_pdf", {{"filename", "a.pdf"}},
//                                "https://nimbra.app");                 // through the bridge
//   EXPECT_EQ(answer.error(), "Command print_pdf not allowed by ACL");
//   backend.drain();                                                    // posted work done
//   EXPECT_THAT(backend.scripts("main"), ...);
//   backend.stop();                                                     // exit_app(0)
//
// Threads: start() runs run_app on a loop thread of the backend's own, which is the app's
// main thread. Every driver call below may be made from the test thread: it runs its work on
// the loop thread and waits for it (directly when already there, e.g. inside a handler).
// run_app may also be called on the test thread itself (it then returns when the app exits,
// e.g. at once when the setup hook fails).
//
// The first load of a window, and every load the shell asks for, passes the navigation
// handler (the address is recorded when it is allowed); page loads are played by the test
// (page_load, load_page). Records are kept after the app has stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane/backend.h"

namespace zorvane::headless {

inline constexpr std::string_view kLocalOrigin = NIMBRA_LOCAL_ORIGIN;
using namespace std::chrono_literals;

// The answer the page would have got for a call.
struct IpcAnswer {
  enum class Kind { Pending, Resolved, Rejected, Dropped };
  Kind kind = Kind::Pending;  // Pending: no answer within the wait
  Json value;                 // the result, or the failure text as a JSON string
  std::string body;           // the answer's text as sent (members in their order)
  std::string allow_origin;   // the answer's Access-Control-Allow-Origin

  bool resolved() const { return kind == Kind::Resolved; }
  bool rejected() const { return kind == Kind::Rejected; }
  // The failure text of a rejection ("" otherwise).
  std::string error() const {
    return rejected() && value.is_string() ? value.get<std::string>() : std::string();
  }
};

using DialogAnswer = Result<std::optional<FilePath>>;

struct DialogRecord {
  enum class Kind { PickFolder, SaveFile };
  Kind kind = Kind::PickFolder;
  FolderPickRequest folder;  // PickFolder
  SaveFileRequest save;      // SaveFile
};

struct NotificationRecord {
  std::string title;
  std::optional<std::string> body;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;  // stops a started app and waits for it
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  // ---- Before start: what the platform reports.
  void set_launch_links(std::vector<std::string> links);
  // Defaults come from the environment: $XDG_CONFIG_HOME (or $HOME/.config), $HOME,
  // $HOME/Documents, $HOME/Downloads, $TMPDIR (or /tmp).
  void set_user_folder(UserFolder folder, std::optional<std::filesystem::path> path);

  // ---- Running the app on the backend's loop thread.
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
  // true when the handler allowed it (the address is then recorded).
  bool navigate(std::string_view label, std::string_view url,
                NavigationInfo info = {.main_frame = true});
  NewWindowDecision request_new_window(std::string_view label, std::string_view url,
                                       NewWindowFeatures features = {});
  void page_load(std::string_view label, std::string_view url, PageLoadStage stage);
  // navigate, then Started and Finished when allowed; answers the navigation's answer.
  bool load_page(std::string_view label, std::string_view url);
  // The user's close button: true when the window closed (not vetoed).
  bool request_close(std::string_view label);
  void window_event(std::string_view label, WindowEventKind kind);
  // The process behind the window's page ends (as a crash or the engine's API would end it).
  void end_web_process(std::string_view label, WebProcessEnd reason);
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
  // A raw request from the window's web view.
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
  void request_quit();                              // the standard Quit item

  // ---- Dialogs. Each request takes the next queued answer; with none queued it answers
  // "nothing chosen". While holding, requests wait until released.
  void queue_dialog_answer(DialogAnswer answer);
  void hold_dialogs(bool hold);
  size_t held_dialogs() const;
  bool wait_for_held_dialogs(size_t count, std::chrono::milliseconds wait = 10s) const;
  void release_dialogs(const DialogAnswer& answer);  // every held one
  std::vector<DialogRecord> dialogs() const;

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
  std::vector<NotificationRecord> notifications() const;

  // ---- Backend
  Result<void> run(BackendEvents& events, const BackendConfig& config) override;
  void quit() override;
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  Result<void> create_window(WindowId id, const WindowSpec& spec) override;
  void destroy_window(WindowId id) override;
  Result<void> window_action(WindowId id, WindowAction action) override;
  Result<bool> is_maximized(WindowId id) override;
  Result<void> start_dragging(WindowId id) override;
  std::optional<WindowGeometry> window_geometry(WindowId id) override;
  Result<void> apply_window_geometry(WindowId id, const WindowGeometry& geometry) override;
  Result<void> load_url(WindowId id, const std::string& url) override;
  Result<void> load_html(WindowId id, const std::string& html) override;
  Result<void> evaluate_script(WindowId id, const std::string& script) override;
  std::string page_url(WindowId id) override;
  Result<void> set_zoom(WindowId id, double factor) override;
  NativeWindow* native_window(WindowId id) override;
  void answer_ipc(IpcRequestId request, IpcResponse response) override;
  void drop_ipc(IpcRequestId request) override;
  Result<void> set_menu_bar(const MenuData& menu) override;
  Result<void> create_status_icon(StatusIconId id, const StatusIconSpec& spec) override;
  void pick_folder(FolderPickRequest request, DialogDone done) override;
  void save_file(SaveFileRequest request, DialogDone done) override;
  std::optional<std::filesystem::path> user_folder(UserFolder folder) const override;
  std::vector<std::string> launch_links() const override;
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override;
  void set_badge_label(const std::string& label) override;
  std::optional<std::string> clipboard_text() override;
  bool send_responder_action(std::string_view selector) override;
  bool present_pdf_print_dialog(const std::filesystem::path& pdf) override;
  Result<void> open_with_default_app_for_type(const std::filesystem::path& file,
                                              std::string_view content_type) override;
  std::optional<std::string> default_handler_for_scheme(std::string_view scheme) override;
  Result<void> set_default_handler_for_scheme(std::string_view scheme,
                                              std::string_view identifier) override;
  void show_notification(const std::string& title, const std::optional<std::string>& body) override;

 private:
  struct Record;
  class NativeStandIn;
  class ClassStandIn;
  struct PendingCall;

  Record* find(WindowId id);
  const Record* find(std::string_view label) const;
  Record* find(std::string_view label);
  std::optional<WindowId> open_id(std::string_view label) const;
  void dialog(DialogRecord record, DialogDone done);
  void finish_call(IpcRequestId request, IpcAnswer answer);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false, quit_ = false, ended_ = false, ready_ = false;
  std::atomic<std::thread::id> main_{};
  BackendEvents* events_ = nullptr;
  BackendConfig config_;

  std::thread loop_;
  AppHandle app_;
  std::optional<Result<int>> run_result_;

  std::map<WindowId, std::unique_ptr<Record>> windows_;
  std::unique_ptr<ClassStandIn> window_class_;
  std::optional<std::string> fail_next_window_;
  bool native_missing_ = false;
  std::optional<std::string> zoom_failure_;

  std::map<IpcRequestId, std::shared_ptr<PendingCall>> calls_;
  IpcRequestId next_call_ = 1;

  std::optional<MenuData> menu_bar_;
  int menu_bar_sets_ = 0;
  std::vector<std::pair<StatusIconId, StatusIconSpec>> icons_;

  std::deque<DialogAnswer> dialog_answers_;
  bool hold_dialogs_ = false;
  std::vector<DialogDone> held_;
  std::vector<DialogRecord> dialogs_;

  std::vector<std::string> launch_links_;
  std::map<UserFolder, std::optional<std::filesystem::path>> folders_;
  std::vector<std::thread> child_watchers_;

  std::vector<std::string> badges_;
  std::optional<std::string> clipboard_;
  bool responder_answer_ = true;
  std::vector<std::string> responder_actions_;
  bool print_answer_ = true;
  std::vector<std::filesystem::path> prints_;
  std::vector<std::pair<std::filesystem::path, std::string>> default_app_opens_;
  std::map<std::string, std::string, std::less<>> default_handlers_;
  std::optional<std::string> default_handler_failure_;
  std::vector<NotificationRecord> notifications_;
};

}  // namespace zorvane::headless
