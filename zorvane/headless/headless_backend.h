#pragma once
// The in-memory backend: windows, web views and the main loop kept in memory, with a record of
// everything the shell asked of the platform and the answers it is to get. It runs the real
// shell core like any backend (run_app(builder, context, backend)); tests play the platform's
// side and read the records through a HeadlessDriver (headless_driver.h).
//
// The first load of a window, and every load the shell asks for, passes the navigation
// handler (the address is recorded when it is allowed). Records are kept after the loop has
// ended.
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
#include "zorvane/openings.h"

namespace zorvane::headless {

// The answer the page would have got for a call.
struct IpcAnswer {
  enum class Kind { Pending, Resolved, Rejected, Dropped };
  Kind kind = Kind::Pending;  // Pending: no answer within the wait
  Json value;                 // the result, or the failure text as a JSON string
  std::string body;           // the answer's text as sent (members in their order)
  std::string allow_origin;   // the answer's Access-Control-Allow-Origin
  // The core had the body read past its first part (kIpcFirstPart).
  bool read_past_first_part = false;
  // The answer came apart from its fetch, in this many parts (deferred answers, backend.h);
  // 0: the plain way. `body` is then the parts put together, as the page puts them.
  size_t deferred_parts = 0;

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
  NotificationId id = 0;
  std::string title;
  std::optional<std::string> body;
  NotificationId replaces = 0;
  uint32_t icon_width = 0, icon_height = 0;
};

class HeadlessBackend final : public Backend {
 public:
  // User folders come from the environment: $XDG_CONFIG_HOME (or $HOME/.config), $HOME,
  // $HOME/Documents, $HOME/Downloads, $TMPDIR (or /tmp).
  HeadlessBackend();
  ~HeadlessBackend() override;  // waits for the child watchers
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  Result<void> run(BackendEvents& events, const BackendConfig& config) override;
  void quit() override;
  bool post(std::function<void()> task) override;
  // Held until the driver fires them (fire_timers): a test's clock is its own.
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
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
  void ipc_key_seen(IpcRequestId request) override;
  void read_ipc_body(IpcRequestId request, std::string first_part,
                     std::function<void(IpcBody)> done) override;
  Result<void> set_menu_bar(const MenuData& menu) override;
  Result<void> create_status_icon(StatusIconId id, const StatusIconSpec& spec) override;
  void pick_folder(FolderPickRequest request, DialogCallback done) override;
  void save_file(SaveFileRequest request, DialogCallback done) override;
  std::optional<std::filesystem::path> user_folder(UserFolder folder) const override;
  std::vector<std::string> launch_links() const override;
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override;
  void set_badge_label(const std::string& label) override;
  std::optional<std::string> clipboard_text() override;
  void send_responder_action(std::string_view selector,
                             std::function<void(bool performed)> done) override;
  bool present_pdf_print_dialog(const std::filesystem::path& pdf) override;
  Result<void> open_with_default_app_for_type(const std::filesystem::path& file,
                                              std::string_view content_type) override;
  std::optional<std::string> default_handler_for_scheme(std::string_view scheme) override;
  Result<void> set_default_handler_for_scheme(std::string_view scheme,
                                              std::string_view identifier) override;
  void show_notification(NotificationId id, const NotificationSpec& spec, NotificationId replaces,
                         std::function<void(Result<void>)> done) override;

 private:
  // Plays the platform's side: delivers events on the loop, sets the answers below and reads
  // the records, under mutex_.
  friend class HeadlessDriver;

  class ClassStandIn final : public WindowClass {
   public:
    bool add_cancel_operation(std::function<void(NativeWindow&)> action) override;
    std::function<void(NativeWindow&)> action() const;

   private:
    mutable std::mutex mutex_;
    std::function<void(NativeWindow&)> action_;
  };

  class NativeStandIn final : public NativeWindow {
   public:
    explicit NativeStandIn(WindowClass* window_class) : class_(window_class) {}
    WindowClass* window_class() override { return class_; }
    uint64_t style_mask() const override { return mask_.load(); }
    void set_fullscreen(bool on) { mask_ = on ? kStyleMaskFullScreen : 0; }

   private:
    WindowClass* class_;
    std::atomic<uint64_t> mask_{0};
  };

  // A window and what the shell did with it.
  struct Record {
    WindowId id = 0;
    WindowSpec spec;
    std::string url;
    std::string html;  // the last load_html document
    bool open = true;
    WindowGeometry geometry;
    std::optional<std::string> maximized_failure;
    std::vector<std::string> scripts;
    std::vector<WindowAction> actions;
    std::vector<double> zooms;
    int drag_starts = 0;
    std::unique_ptr<NativeStandIn> native;
    OpeningBudget openings{""};  // what the driver's requests may open
  };

  // A request of the page's, until the core answers or drops it.
  struct PendingCall {
    std::promise<IpcAnswer> promise;
    WindowId window = 0;
    std::string rest;  // the body past the part handed over
    bool rest_read = false;
  };

  Record* find(WindowId id);  // an open window; under mutex_
  void dialog(DialogRecord record, DialogCallback done);
  void finish_call(IpcRequestId request, IpcAnswer answer);
  std::optional<std::string> handler_for(std::string_view scheme) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  bool running_ = false, quit_ = false, ended_ = false, ready_ = false;
  std::atomic<std::thread::id> main_{};
  BackendEvents* events_ = nullptr;
  BackendConfig config_;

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

  // Each dialog takes the next queued answer ("nothing chosen" when none is queued); while
  // holding, it waits in held_.
  std::deque<DialogAnswer> dialog_answers_;
  bool hold_dialogs_ = false;
  std::vector<DialogCallback> held_;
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
  std::vector<NotificationRecord> notifications_;  // the ones a service took
  std::optional<std::string> notification_refusal_;
};

}  // namespace zorvane::headless
