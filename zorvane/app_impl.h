#pragma once
// The application object behind AppHandle and the window object behind WindowRef. Private
// to the core files that own them (app.cpp, call_route.cpp, tasks.cpp); other shell files use
// the accessors of backend_internal.h.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "zorvane/backend_internal.h"
#include "zorvane/component.h"
#include "zorvane/zorvane.h"

namespace zorvane {

class TaskPool;

class WindowImpl final : public Window {
 public:
  WindowImpl(std::string label, std::weak_ptr<App> app, WindowId id)
      : label_(std::move(label)), app_(std::move(app)), id_(id) {}
  const std::string& label() const override { return label_; }
  AppHandle app() const override { return app_.lock(); }
  WindowId id() const { return id_; }

  // Guarded by App::mutex.
  bool created = false;
  bool destroyed = false;

  // Main thread only.
  NavigationHandler navigation_handler;
  NewWindowHandler new_window_handler;
  PageLoadHandler page_load_handler;
  LoadFailureHandler load_failure_handler;
  WindowEventHandler event_handler;

 private:
  std::string label_;
  std::weak_ptr<App> app_;
  WindowId id_;
};

class App final : public std::enable_shared_from_this<App>, public BackendEvents {
 public:
  App(AppContext context, Backend& backend);
  ~App() override;

  // [any] On the thread that runs the loop, while it runs.
  bool on_main_thread() const;
  // [any] While the loop runs, on another thread.
  bool off_main_thread() const;
  Backend& backend() { return *backend_; }

  std::shared_ptr<WindowImpl> window_by_id(WindowId id) const;
  std::shared_ptr<WindowImpl> window_by_label(std::string_view label) const;
  std::shared_ptr<Component> component_named(std::string_view name) const;

  // Main thread: runs the close request of `window` and destroys it unless vetoed.
  void close_window(const std::shared_ptr<WindowImpl>& window);
  // Main thread: the exit path of exit_app (first code wins).
  void exit_with(int code);
  // After the loop: stop the pool, let go of everything that may point back at the app.
  void shut_down();

  // BackendEvents
  void on_ready() override;
  NavigationDecision on_navigation(WindowId window, const Url& url,
                                   const NavigationInfo& info) override;
  NewWindowDecision on_new_window(WindowId window, const Url& url,
                                  const NewWindowFeatures& features) override;
  void on_page_load(WindowId window, const Url& url, PageLoadStage stage) override;
  bool on_window_event(WindowId window, WindowEventKind kind) override;
  void on_ipc_request(WindowId window, IpcRequestId request, IpcRequest ipc) override;
  void on_menu_item(std::string_view id) override;
  void on_icon_event(StatusIconId icon, const IconEvent& event) override;
  void on_links_opened(std::vector<std::string> links) override;
  void on_notification_event(NotificationId id, NotificationEvent event) override;
  void on_quit_requested() override;
  void on_web_process_ended(WindowId window, WebProcessEnd reason) override;
  bool on_load_failed(WindowId window, const Url& url, const LoadFailure& failure) override;
  void on_network_changed(bool available) override;

  // Fixed before the loop runs.
  AppContext context;
  std::vector<std::shared_ptr<Component>> components;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::string invoke_key;
  std::string local_scheme, local_host, ipc_scheme;
  std::vector<std::string> page_scripts;  // the page API bundles with this run's key
  std::shared_ptr<TaskPool> pool;
  WebProcessEndHandler web_process_end_handler;  // main thread
  NetworkHandler network_handler;                // main thread

  mutable std::mutex mutex;                                 // guards what follows
  std::map<WindowId, std::shared_ptr<WindowImpl>> windows;  // by id = creation order
  WindowId next_window_id = 1;
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::vector<AppEventSink> sinks;
  std::optional<int> exit_code;
  std::optional<std::string> setup_failure;

 private:
  friend Result<void> post_to_main(const AppHandle& app, std::function<void()> task);
  friend Result<void> post_to_main(const AppHandle& app, std::chrono::milliseconds delay,
                                   std::function<void()> task);

  Backend* backend_;
  // Held shared while posting, exclusively when the loop has ended, so that nothing posts
  // into a backend that may already be gone.
  mutable std::shared_mutex backend_guard_;
  bool loop_ended_ = false;
  bool exiting_ = false;  // main thread
};

// call_route.cpp: the command transport's entry, on the main thread.
void handle_ipc_request(App& app, WindowId window, IpcRequestId request, IpcRequest ipc);

// tasks.cpp
class TaskPool {
 public:
  explicit TaskPool(size_t max_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False (and the task destroyed) once shut down.
  bool submit(std::function<void()> task);
  // Queued tasks are destroyed unrun; running ones finish; every thread is joined.
  void shut_down();

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace zorvane
