#include "zorvane/headless/headless.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "zorvane/backend_internal.h"

namespace zorvane::headless {

// One IPC call waiting for an answer. The window id lets destroy_window find and drop every call
// that belongs to a closing window.
struct HeadlessBackend::PendingCall {
  std::promise<IpcAnswer> promise;
  WindowId window = 0;
};

// The single window class shared by every window. It stores at most one cancel operation, which
// press_unhandled_escape runs.
class HeadlessBackend::ClassStandIn final : public WindowClass {
 public:
  // Only the first registration is kept. Any later call returns false and leaves the stored action
  // unchanged.
  bool add_cancel_operation(std::function<void(NativeWindow&)> action) override {
    std::lock_guard lock(mutex_);
    if (action_) return false;
    action_ = std::move(action);
    return true;
  }
  // Returns a copy, so the caller can invoke the action after the lock is released.
  std::function<void(NativeWindow&)> action() const {
    std::lock_guard lock(mutex_);
    return action_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(NativeWindow&)> action_;
};

// Native handle for one window. Its style mask only ever reports full screen or nothing.
class HeadlessBackend::NativeStandIn final : public NativeWindow {
 public:
  explicit NativeStandIn(WindowClass* window_class) : class_(window_class) {}
  WindowClass* window_class() override { return class_; }
  uint64_t style_mask() const override { return mask_.load(); }
  // Replaces the whole mask, so turning full screen off always leaves 0.
  void set_fullscreen(bool on) { mask_ = on ? kStyleMaskFullScreen : 0; }

 private:
  WindowClass* class_;
  std::atomic<uint64_t> mask_{0};
};

// Everything recorded for one window. A closed window keeps its Record with open set to false, so
// label lookups can still read what the window held.
struct HeadlessBackend::Record {
  WindowId id = 0;
  WindowSpec spec;
  std::string url;
  std::string html;  // the last load_html document
  bool open = true;
  WindowGeometry geometry;
  // When set, is_maximized returns this text as an error instead of the flag. It is set through
  // fail_maximized_query.
  std::optional<std::string> maximized_failure;
  // Each script, action and zoom factor is appended in call order, so tests can check the order of
  // calls and repeated calls.
  std::vector<std::string> scripts;
  std::vector<WindowAction> actions;
  std::vector<double> zooms;
  int drag_starts = 0;
  std::unique_ptr<NativeStandIn> native;
};

namespace {

// An unset variable and an empty variable both give nullopt, so neither becomes an empty path.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

// encodeURIComponent
std::string encode_component(std::string_view text) {
  // Escapes every byte except ASCII letters, digits and -_.!~*'(). Each other byte becomes %XX
  // with upper-case hex, taking the high nibble first. For example, "a b/" becomes "a%20b%2F",
  // because ' ' is 0x20 and '/' is 0x2F, which gives kHex[2] and kHex[15].
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

// Fills the user folders from the environment. With HOME=/h and XDG_CONFIG_HOME unset, Config is
// /h/.config, Documents is /h/Documents and Downloads is /h/Downloads. Without HOME, all of these
// except Temp stay nullopt. Temp uses TMPDIR, or /tmp when it is unset or empty.
HeadlessBackend::HeadlessBackend() : window_class_(std::make_unique<ClassStandIn>()) {
  auto home = env_path("HOME");
  auto config = env_path("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  folders_[UserFolder::Config] = config;
  folders_[UserFolder::Home] = home;
  folders_[UserFolder::Documents] = home ? std::optional(*home / "Documents") : std::nullopt;
  folders_[UserFolder::Downloads] = home ? std::optional(*home / "Downloads") : std::nullopt;
  folders_[UserFolder::Temp] = env_path("TMPDIR").value_or("/tmp");
}

// Stops a loop that is still running, then joins the child watcher threads. The watchers are
// swapped out under the lock but joined outside it, because a watcher calls post, which needs the
// mutex. Each join blocks until the watched child has exited.
HeadlessBackend::~HeadlessBackend() {
  if (loop_.joinable()) (void)stop();
  std::vector<std::thread> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers.swap(child_watchers_);
  }
  for (auto& watcher : watchers) watcher.join();
}

// These links are returned by launch_links.
void HeadlessBackend::set_launch_links(std::vector<std::string> links) {
  std::lock_guard lock(mutex_);
  launch_links_ = std::move(links);
}

void HeadlessBackend::set_user_folder(UserFolder folder,
                                      std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  folders_[folder] = std::move(path);
}

// ---------------------------------------------------------------------------------------
// Running

Result<AppHandle> HeadlessBackend::start(AppBuilder builder, AppContext context) {
  // Only one loop thread may exist at a time. A thread that ended but was never joined still
  // counts, until stop or wait_for_exit joins it.
  if (loop_.joinable()) return Error{"the headless app is already started"};
  {
    std::lock_guard lock(mutex_);
    ready_ = false;
    run_result_.reset();
  }
  // The thread stores run_app's result and wakes start and the other waiters. run_app is expected
  // to call back into run() on this thread.
  loop_ = std::thread([this, builder = std::move(builder), context = std::move(context)]() mutable {
    auto result = run_app(std::move(builder), std::move(context), *this);
    std::lock_guard lock(mutex_);
    run_result_.emplace(std::move(result));
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // Waits until run() has reported ready, or until run_app has already returned. A quit that
  // arrives during setup keeps ready from counting.
  changed_.wait(lock, [&] { return (ready_ && !quit_) || run_result_.has_value(); });
  // Setup failed or the app quit early. Waiting for the result and joining the thread lets start
  // return an error and leave the backend ready for another start. For example, an app that
  // returns status 0 during setup gives "the app ended during setup with status 0".
  if (run_result_ || quit_) {
    changed_.wait(lock, [&] { return run_result_.has_value(); });
    lock.unlock();
    loop_.join();
    auto result = std::move(*run_result_);
    if (!result) return Error{result.error()};
    return Error{"the app ended during setup with status " + std::to_string(*result)};
  }
  return app_;
}

Result<int> HeadlessBackend::stop() {
  if (!loop_.joinable()) return Error{"the headless app is not running"};
  // Asks the app to end with status 0 through exit_app. It then blocks until the loop thread has
  // finished and returns its result.
  exit_app(app(), 0);
  return wait_for_exit();
}

Result<int> HeadlessBackend::wait_for_exit() {
  // Joins outside the lock, because the loop thread needs the mutex to store its result.
  if (loop_.joinable()) loop_.join();
  std::lock_guard lock(mutex_);
  if (!run_result_) return Error{"the headless app was not started"};
  return *run_result_;
}

AppHandle HeadlessBackend::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

// Runs fn on the loop thread and blocks until it has run or been dropped. Because the caller
// waits, callers can capture locals by reference. On the loop thread itself, fn runs at once,
// which avoids waiting on a task that could only run after this call returns.
bool HeadlessBackend::run_on_loop(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  // The Signal destructor fulfils the promise whenever the posted task is destroyed. If run()
  // drops the task unrun during shutdown, ran is still false and the caller gets false instead of
  // blocking forever.
  struct Signal {
    explicit Signal(std::shared_ptr<std::promise<bool>> d) : done(std::move(d)) {}
    Signal(const Signal&) = delete;
    ~Signal() { done->set_value(ran); }
    std::shared_ptr<std::promise<bool>> done;
    bool ran = false;
  };
  // The Signal is held through a shared_ptr because it cannot be copied and std::function needs a
  // copyable lambda.
  if (!post([signal = std::make_shared<Signal>(done), fn = std::move(fn)] {
        fn();
        signal->ran = true;
      }))
    return false;
  return future.get();
}

// Each round posts an empty task and waits for it. Tasks run in FIFO order, so everything queued
// earlier has run by then. It repeats while those tasks queued more work, stops after 1000 rounds
// and returns true either way. It returns false once the loop is no longer accepting tasks.
bool HeadlessBackend::drain() {
  for (int round = 0; round < 1000; ++round) {
    if (!run_on_loop([] {})) return false;
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return true;
  }
  return true;
}

// The loop body that run_app drives on the loop thread. It may be called only once at a time.
Result<void> HeadlessBackend::run(BackendEvents& events, const BackendConfig& config) {
  {
    std::lock_guard lock(mutex_);
    if (running_) return Error{"the headless loop is already running"};
    running_ = true;
    quit_ = false;
    ended_ = false;
    events_ = &events;
    config_ = config;
  }
  // main_ is set before on_ready, so calls made from on_ready count as loop-thread calls in
  // run_on_loop.
  main_ = std::this_thread::get_id();
  events.on_ready();
  {
    std::lock_guard lock(mutex_);
    app_ = app_of(events);
    ready_ = true;
    changed_.notify_all();
  }
  // quit_ is checked before a task is taken, so any task still queued at quit is dropped, not run.
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

  // The loop has ended: what it still held is dropped, outside the lock.
  std::deque<std::function<void()>> dropped;
  // Held dialog callbacks and waiting IPC calls are taken out too. Every waiting call is answered
  // as Dropped, so no future returned by send_ipc stays unfulfilled.
  std::vector<DialogDone> held;
  std::map<IpcRequestId, std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    running_ = false;
    events_ = nullptr;
    dropped.swap(tasks_);
    held.swap(held_);
    calls.swap(calls_);
    // Windows are only marked closed, not removed, so test-side getters keep returning their last
    // state.
    for (auto& [id, record] : windows_) record->open = false;
    changed_.notify_all();
  }
  main_ = std::thread::id();
  // Clearing these destroys each Signal in the dropped tasks, which makes any blocked run_on_loop
  // caller return false.
  dropped.clear();
  held.clear();
  for (auto& [id, call] : calls) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  return {};
}

// Only stops the loop. The thread that called run() returns from it after the task currently
// running finishes.
void HeadlessBackend::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // ended_ is set when a run() finishes and cleared when the next one starts. Tasks posted before
  // run() starts are queued and run once the loop begins.
  if (ended_) {
    lock.unlock();
    return false;  // `task` is destroyed outside the lock
  }
  tasks_.push_back(std::move(task));
  changed_.notify_all();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  return main_.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------
// Windows (backend side; main thread)

HeadlessBackend::Record* HeadlessBackend::find(WindowId id) {
  // Returns only open windows. Every backend-side call therefore treats a closed window as
  // missing.
  auto it = windows_.find(id);
  return it == windows_.end() || !it->second->open ? nullptr : it->second.get();
}

// Prefers an open window with this label. Otherwise it returns the last closed one met during
// iteration, or null. For example, if "main" was closed and then reopened under a new id, the open
// one is returned.
const HeadlessBackend::Record* HeadlessBackend::find(std::string_view label) const {
  const Record* last = nullptr;
  for (const auto& [id, record] : windows_) {
    if (record->spec.label != label) continue;
    if (record->open) return record.get();
    last = record.get();
  }
  return last;
}

HeadlessBackend::Record* HeadlessBackend::find(std::string_view label) {
  // Reuses the const lookup. Casting back is fine because *this is not const here.
  return const_cast<Record*>(std::as_const(*this).find(label));
}

std::optional<WindowId> HeadlessBackend::open_id(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  // find(label) may return a closed window, so open is checked again.
  if (!record || !record->open) return std::nullopt;
  return record->id;
}

Result<void> HeadlessBackend::create_window(WindowId id, const WindowSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    // A failure queued by fail_next_window applies once and is cleared by the window creation that
    // uses it.
    if (fail_next_window_) {
      std::string error = std::move(*fail_next_window_);
      fail_next_window_.reset();
      return Error{error};
    }
    auto record = std::make_unique<Record>();
    record->id = id;
    record->spec = spec;
    // Geometry starts at its defaults apart from the requested inner size.
    if (spec.inner_size) record->geometry.inner_size = *spec.inner_size;
    record->native = std::make_unique<NativeStandIn>(window_class_.get());
    windows_[id] = std::move(record);
  }
  BackendEvents* events = events_;
  // The window exists even if navigation is refused or the URL does not parse. Its url then stays
  // empty.
  auto url = nimbra::url::parse(spec.url);
  if (events && url &&
      events->on_navigation(id, *url, NavigationInfo{.main_frame = true}) ==
          NavigationDecision::Allow) {
    std::lock_guard lock(mutex_);
    if (Record* record = find(id)) record->url = spec.url;
  }
  return {};
}

void HeadlessBackend::destroy_window(WindowId id) {
  std::vector<std::shared_ptr<PendingCall>> released;
  {
    std::lock_guard lock(mutex_);
    Record* record = find(id);
    // An unknown or already closed window is ignored, so a second destroy sends no second
    // Destroyed event.
    if (!record) return;
    record->open = false;
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second->window == id) {
        released.push_back(it->second);
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Calls are answered after the lock is released, and they are answered before the Destroyed
  // event is sent.
  for (auto& call : released) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  if (events_) events_->on_window_event(id, WindowEventKind::Destroyed);
}

Result<void> HeadlessBackend::window_action(WindowId id, WindowAction action) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  // Every action is logged, but only the four below change the geometry. Any other action only
  // appears in actions().
  record->actions.push_back(action);
  switch (action) {
    case WindowAction::Maximize:
      record->geometry.maximized = true;
      break;
    case WindowAction::Unmaximize:
      record->geometry.maximized = false;
      break;
    case WindowAction::Show:
      record->geometry.visible = true;
      break;
    case WindowAction::Hide:
      record->geometry.visible = false;
      break;
    default:
      break;
  }
  return {};
}

Result<bool> HeadlessBackend::is_maximized(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  // This failure takes precedence over the real flag.
  if (record->maximized_failure) return Error{*record->maximized_failure};
  return record->geometry.maximized;
}

Result<void> HeadlessBackend::start_dragging(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  ++record->drag_starts;
  return {};
}

std::optional<WindowGeometry> HeadlessBackend::window_geometry(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return std::nullopt;
  return record->geometry;
}

Result<void> HeadlessBackend::apply_window_geometry(WindowId id, const WindowGeometry& geometry) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  record->geometry = geometry;
  // Keeps the native style mask in step with the fullscreen flag, so style_mask() reports full
  // screen exactly when the geometry does.
  record->native->set_fullscreen(geometry.fullscreen);
  return {};
}

Result<void> HeadlessBackend::load_url(WindowId id, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    // Only checks that the window exists. The lock is released before on_navigation, which may
    // call back into the backend.
    if (!find(id)) return Error{"no such window"};
  }
  auto parsed = nimbra::url::parse(url);
  if (events_ && parsed &&
      events_->on_navigation(id, *parsed, NavigationInfo{.main_frame = true}) ==
          NavigationDecision::Allow) {
    std::lock_guard lock(mutex_);
    if (Record* record = find(id)) record->url = url;
  }
  return {};
}

Result<void> HeadlessBackend::load_html(WindowId id, const std::string& html) {
  {
    std::lock_guard lock(mutex_);
    if (!find(id)) return Error{"no such window"};
  }
  // An HTML load counts as navigating to about:blank. The document is stored only when that
  // navigation is allowed, and a refused load keeps the previous url and html.
  auto blank = nimbra::url::parse("about:blank");
  if (events_ && blank &&
      events_->on_navigation(id, *blank, NavigationInfo{.main_frame = true}) ==
          NavigationDecision::Allow) {
    std::lock_guard lock(mutex_);
    if (Record* record = find(id)) {
      record->url = "about:blank";
      record->html = html;
    }
  }
  return {};
}

Result<void> HeadlessBackend::evaluate_script(WindowId id, const std::string& script) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  record->scripts.push_back(script);
  return {};
}

// Gives an empty string for a missing or closed window, and for a window whose navigation was
// never allowed.
std::string HeadlessBackend::page_url(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  return record ? record->url : std::string();
}

Result<void> HeadlessBackend::set_zoom(WindowId id, double factor) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  // This failure applies to every window but is checked after the window lookup, so an unknown
  // window still reports "no such window".
  if (zoom_failure_) return Error{*zoom_failure_};
  record->zooms.push_back(factor);
  return {};
}

NativeWindow* HeadlessBackend::native_window(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  // While native_missing_ is set, every window reports no native handle.
  return record && !native_missing_ ? record->native.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Commands

void HeadlessBackend::finish_call(IpcRequestId request, IpcAnswer answer) {
  // Removing the entry first means a second answer, or a later drop, for the same request finds
  // nothing and is ignored. The promise is fulfilled outside the lock.
  std::shared_ptr<PendingCall> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(request);
    if (it == calls_.end()) return;
    call = it->second;
    calls_.erase(it);
  }
  call->promise.set_value(std::move(answer));
}

void HeadlessBackend::answer_ipc(IpcRequestId request, IpcResponse response) {
  IpcAnswer answer;
  // Status 200 alone counts as resolved, and every other status, including other 2xx codes, counts
  // as rejected. The raw body is kept alongside the parsed value.
  answer.kind = response.status == 200 ? IpcAnswer::Kind::Resolved : IpcAnswer::Kind::Rejected;
  answer.value = Json::parse(response.body, nullptr, false);
  answer.body = std::move(response.body);
  answer.allow_origin = std::move(response.allow_origin);
  finish_call(request, std::move(answer));
}

void HeadlessBackend::drop_ipc(IpcRequestId request) {
  finish_call(request, IpcAnswer{IpcAnswer::Kind::Dropped});
}

std::string HeadlessBackend::invoke_key() const {
  std::lock_guard lock(mutex_);
  return config_.invoke_key;
}

std::string HeadlessBackend::ipc_url(std::string_view command) const {
  std::lock_guard lock(mutex_);
  return config_.ipc_scheme + "://localhost/" + encode_component(command);
}

std::future<IpcAnswer> HeadlessBackend::send_ipc(std::string_view label, IpcRequest request) {
  auto call = std::make_shared<PendingCall>();
  auto future = call->promise.get_future();
  // Capturing by reference is fine because run_on_loop returns only after this has run or been
  // dropped.
  bool ran = run_on_loop([&] {
    auto id = open_id(label);
    // No open window with this label, or no events to deliver to. The call is answered as Dropped
    // and never registered.
    if (!id || !events_) {
      call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
      return;
    }
    IpcRequestId request_id;
    {
      // The call is registered before on_ipc_request, so an answer given during that call still
      // finds it in calls_.
      std::lock_guard lock(mutex_);
      request_id = next_call_++;
      call->window = *id;
      calls_[request_id] = call;
    }
    events_->on_ipc_request(*id, request_id, std::move(request));
  });
  // The loop dropped the task unrun, so the promise is fulfilled here instead.
  if (!ran) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  return future;
}

std::future<IpcAnswer> HeadlessBackend::invoke_async(std::string_view label,
                                                     std::string_view command, Json args,
                                                     std::optional<std::string> origin,
                                                     std::optional<std::string> key) {
  IpcRequest request;
  request.url = ipc_url(command);
  // The body is {"key": ..., "args": ...}. The key defaults to the configured invoke key, and a
  // test can pass a different one.
  Json body = {{"key", key ? *key : invoke_key()}, {"args", std::move(args)}};
  request.body = body.dump();
  request.origin = std::move(origin);
  return send_ipc(label, std::move(request));
}

IpcAnswer HeadlessBackend::invoke(std::string_view label, std::string_view command, Json args,
                                  std::optional<std::string> origin, std::optional<std::string> key,
                                  std::chrono::milliseconds wait) {
  auto future = invoke_async(label, command, std::move(args), std::move(origin), std::move(key));
  // On timeout this returns a default-constructed IpcAnswer. The call stays registered and can
  // still be answered later.
  if (future.wait_for(wait) != std::future_status::ready) return IpcAnswer{};
  return future.get();
}

// ---------------------------------------------------------------------------------------
// Driving windows (test side)

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // Labels of closed windows are left out. A label whose window was reopened can appear only once
  // per open window.
  for (const auto& [id, record] : windows_)
    if (record->open) labels.push_back(record->spec.label);
  return labels;
}

bool HeadlessBackend::has_window(std::string_view label) const {
  return open_id(label).has_value();
}

std::optional<WindowSpec> HeadlessBackend::window_spec(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  if (!record) return std::nullopt;
  return record->spec;
}

std::string HeadlessBackend::current_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->url : std::string();
}

// Returns true only when an open window with this label exists, the URL parses, events are
// attached and on_navigation allows it. Only then is the url updated.
bool HeadlessBackend::navigate(std::string_view label, std::string_view url, NavigationInfo info) {
  bool allowed = false;
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (!id || !parsed || !events_) return;
    allowed = events_->on_navigation(*id, *parsed, info) == NavigationDecision::Allow;
    if (!allowed) return;
    std::lock_guard lock(mutex_);
    if (Record* record = find(*id)) record->url = std::string(url);
  });
  return allowed;
}

NewWindowDecision HeadlessBackend::request_new_window(std::string_view label, std::string_view url,
                                                      NewWindowFeatures features) {
  // Stays Deny when there is no open window, the URL does not parse or no events are attached.
  NewWindowDecision decision = NewWindowDecision::Deny;
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (id && parsed && events_) decision = events_->on_new_window(*id, *parsed, features);
  });
  return decision;
}

void HeadlessBackend::page_load(std::string_view label, std::string_view url, PageLoadStage stage) {
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (id && parsed && events_) events_->on_page_load(*id, *parsed, stage);
  });
}

// Page-load events are sent only after an allowed navigation, with Started before Finished, as
// separate loop tasks.
bool HeadlessBackend::load_page(std::string_view label, std::string_view url) {
  if (!navigate(label, url)) return false;
  page_load(label, url, PageLoadStage::Started);
  page_load(label, url, PageLoadStage::Finished);
  return true;
}

bool HeadlessBackend::request_close(std::string_view label) {
  bool closed = false;
  run_on_loop([&] {
    auto id = open_id(label);
    if (!id || !events_) return;
    // A true result from the CloseRequested event keeps the window open. Otherwise the window is
    // destroyed, which also sends Destroyed.
    if (events_->on_window_event(*id, WindowEventKind::CloseRequested)) return;
    destroy_window(*id);
    closed = true;
  });
  return closed;
}

void HeadlessBackend::window_event(std::string_view label, WindowEventKind kind) {
  run_on_loop([&] {
    auto id = open_id(label);
    if (!id || !events_) return;
    // Destroyed goes through destroy_window, so the record is closed and its calls are dropped
    // before the event is sent. Any other kind is forwarded as it is.
    if (kind == WindowEventKind::Destroyed)
      destroy_window(*id);
    else
      events_->on_window_event(*id, kind);
  });
}

void HeadlessBackend::end_web_process(std::string_view label, WebProcessEnd reason) {
  run_on_loop([&] {
    auto id = open_id(label);
    if (id && events_) events_->on_web_process_ended(*id, reason);
  });
}

std::string HeadlessBackend::shown_html(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->html : std::string();
}

void HeadlessBackend::set_geometry(std::string_view label, const WindowGeometry& geometry) {
  std::lock_guard lock(mutex_);
  if (Record* record = find(label)) {
    record->geometry = geometry;
    record->native->set_fullscreen(geometry.fullscreen);
  }
}

WindowGeometry HeadlessBackend::geometry(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->geometry : WindowGeometry{};
}

void HeadlessBackend::set_maximized(std::string_view label, bool maximized) {
  std::lock_guard lock(mutex_);
  if (Record* record = find(label)) record->geometry.maximized = maximized;
}

void HeadlessBackend::fail_maximized_query(std::string_view label,
                                           std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (Record* record = find(label)) record->maximized_failure = std::move(error);
}

void HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  std::lock_guard lock(mutex_);
  if (Record* record = find(label)) {
    record->geometry.fullscreen = fullscreen;
    record->native->set_fullscreen(fullscreen);
  }
}

// Simulates an Escape key that nothing handled. It runs the cancel operation registered on the
// shared window class against this window's native handle. It returns false if the window is not
// open or no operation is registered.
bool HeadlessBackend::press_unhandled_escape(std::string_view label) {
  bool handled = false;
  run_on_loop([&] {
    NativeStandIn* native = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (Record* record = find(label); record && record->open) native = record->native.get();
    }
    auto action = window_class_->action();
    if (!native || !action) return;
    action(*native);
    handled = true;
  });
  return handled;
}

bool HeadlessBackend::has_cancel_operation() const {
  // True once any cancel operation has been registered. Nothing here removes it.
  return bool(window_class_->action());
}

// Makes only the next create_window fail, with this message.
void HeadlessBackend::fail_next_window(std::string error) {
  std::lock_guard lock(mutex_);
  fail_next_window_ = std::move(error);
}

void HeadlessBackend::set_native_windows_missing(bool missing) {
  std::lock_guard lock(mutex_);
  native_missing_ = missing;
}

void HeadlessBackend::fail_zoom(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  zoom_failure_ = std::move(error);
}

std::vector<std::string> HeadlessBackend::scripts(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->scripts : std::vector<std::string>();
}

std::vector<WindowAction> HeadlessBackend::actions(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->actions : std::vector<WindowAction>();
}

std::vector<double> HeadlessBackend::zooms(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->zooms : std::vector<double>();
}

int HeadlessBackend::drag_starts(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* record = find(label);
  return record ? record->drag_starts : 0;
}

// ---------------------------------------------------------------------------------------
// Menus, icons, links

Result<void> HeadlessBackend::set_menu_bar(const MenuData& menu) {
  // Each call replaces the stored menu and increments the counter, so tests can tell how many
  // times it was set.
  std::lock_guard lock(mutex_);
  menu_bar_ = menu;
  ++menu_bar_sets_;
  return {};
}

Result<void> HeadlessBackend::create_status_icon(StatusIconId id, const StatusIconSpec& spec) {
  std::lock_guard lock(mutex_);
  // Appended without checking ids, so creating the same id twice records two entries.
  icons_.emplace_back(id, spec);
  return {};
}

std::optional<MenuData> HeadlessBackend::menu_bar() const {
  std::lock_guard lock(mutex_);
  return menu_bar_;
}

int HeadlessBackend::menu_bar_sets() const {
  std::lock_guard lock(mutex_);
  return menu_bar_sets_;
}

std::vector<std::pair<StatusIconId, StatusIconSpec>> HeadlessBackend::status_icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

// Each of these is delivered on the loop thread, and does nothing when no events are attached.
void HeadlessBackend::activate_menu_item(std::string_view id) {
  run_on_loop([&] {
    if (events_) events_->on_menu_item(id);
  });
}

void HeadlessBackend::icon_event(StatusIconId icon, IconEvent event) {
  run_on_loop([&] {
    if (events_) events_->on_icon_event(icon, event);
  });
}

void HeadlessBackend::open_links(std::vector<std::string> links) {
  run_on_loop([&] {
    if (events_) events_->on_links_opened(std::move(links));
  });
}

void HeadlessBackend::request_quit() {
  run_on_loop([&] {
    if (events_) events_->on_quit_requested();
  });
}

// ---------------------------------------------------------------------------------------
// Dialogs

void HeadlessBackend::dialog(DialogRecord record, DialogDone done) {
  // Every dialog is recorded. In hold mode its callback is parked for release_dialogs. Otherwise
  // it is answered with the oldest queued answer, or with an empty optional path when none is
  // queued.
  std::unique_lock lock(mutex_);
  dialogs_.push_back(std::move(record));
  if (hold_dialogs_) {
    held_.push_back(std::move(done));
    changed_.notify_all();
    return;
  }
  DialogAnswer answer = std::optional<FilePath>();
  if (!dialog_answers_.empty()) {
    answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
  }
  lock.unlock();
  // The callback runs later as a loop task, not inside this call. If the loop has ended, post
  // refuses it and the callback never runs.
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void HeadlessBackend::pick_folder(FolderPickRequest request, DialogDone done) {
  DialogRecord record;
  record.kind = DialogRecord::Kind::PickFolder;
  record.folder = std::move(request);
  dialog(std::move(record), std::move(done));
}

void HeadlessBackend::save_file(SaveFileRequest request, DialogDone done) {
  DialogRecord record;
  record.kind = DialogRecord::Kind::SaveFile;
  record.save = std::move(request);
  dialog(std::move(record), std::move(done));
}

void HeadlessBackend::queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

void HeadlessBackend::hold_dialogs(bool hold) {
  std::lock_guard lock(mutex_);
  hold_dialogs_ = hold;
}

size_t HeadlessBackend::held_dialogs() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool HeadlessBackend::wait_for_held_dialogs(size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // Woken by dialog each time it holds a callback. Returns false if the count was not reached
  // within the wait.
  return changed_.wait_for(lock, wait, [&] { return held_.size() >= count; });
}

void HeadlessBackend::release_dialogs(const DialogAnswer& answer) {
  // Runs on the loop thread, so the callbacks run there. Swapping out first means a callback that
  // opens a new dialog adds to a fresh list instead of this one.
  run_on_loop([&] {
    std::vector<DialogDone> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& done : held) done(answer);
  });
}

std::vector<DialogRecord> HeadlessBackend::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

// ---------------------------------------------------------------------------------------
// Platform services

std::optional<std::filesystem::path> HeadlessBackend::user_folder(UserFolder folder) const {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(folder);
  // A folder that was never set gives nullopt, which is the same result as a folder set to
  // nullopt.
  return it == folders_.end() ? std::nullopt : it->second;
}

std::vector<std::string> HeadlessBackend::launch_links() const {
  std::lock_guard lock(mutex_);
  return launch_links_;
}

void HeadlessBackend::watch_child(int pid, std::function<void(int wait_status)> on_exit) {
  std::lock_guard lock(mutex_);
  // One thread per child blocks in waitpid and retries when a signal interrupts it. The wait
  // status is then posted to the loop, so on_exit runs there. If the loop has already ended,
  // on_exit is not called.
  child_watchers_.emplace_back([this, pid, on_exit = std::move(on_exit)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    post([on_exit, status] { on_exit(status); });
  });
}

void HeadlessBackend::set_badge_label(const std::string& label) {
  std::lock_guard lock(mutex_);
  badges_.push_back(label);
}

std::vector<std::string> HeadlessBackend::badge_labels() const {
  std::lock_guard lock(mutex_);
  return badges_;
}

std::optional<std::string> HeadlessBackend::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void HeadlessBackend::set_clipboard(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

// Records the selector and reports whatever set_responder_answer configured.
bool HeadlessBackend::send_responder_action(std::string_view selector) {
  std::lock_guard lock(mutex_);
  responder_actions_.emplace_back(selector);
  return responder_answer_;
}

void HeadlessBackend::set_responder_answer(bool performed) {
  std::lock_guard lock(mutex_);
  responder_answer_ = performed;
}

std::vector<std::string> HeadlessBackend::responder_actions() const {
  std::lock_guard lock(mutex_);
  return responder_actions_;
}

// Records the path and reports whatever set_print_answer configured.
bool HeadlessBackend::present_pdf_print_dialog(const std::filesystem::path& pdf) {
  std::lock_guard lock(mutex_);
  prints_.push_back(pdf);
  return print_answer_;
}

void HeadlessBackend::set_print_answer(bool printed) {
  std::lock_guard lock(mutex_);
  print_answer_ = printed;
}

std::vector<std::filesystem::path> HeadlessBackend::print_requests() const {
  std::lock_guard lock(mutex_);
  return prints_;
}

Result<void> HeadlessBackend::open_with_default_app_for_type(const std::filesystem::path& file,
                                                             std::string_view content_type) {
  std::lock_guard lock(mutex_);
  default_app_opens_.emplace_back(file, std::string(content_type));
  return {};
}

std::vector<std::pair<std::filesystem::path, std::string>> HeadlessBackend::default_app_opens()
    const {
  std::lock_guard lock(mutex_);
  return default_app_opens_;
}

std::optional<std::string> HeadlessBackend::default_handler_for_scheme(std::string_view scheme) {
  return default_handler(scheme);
}

Result<void> HeadlessBackend::set_default_handler_for_scheme(std::string_view scheme,
                                                             std::string_view identifier) {
  std::lock_guard lock(mutex_);
  // A configured failure blocks every set until it is cleared with nullopt.
  if (default_handler_failure_) return Error{*default_handler_failure_};
  default_handlers_[std::string(scheme)] = std::string(identifier);
  return {};
}

// Shared by the platform query and tests, so both see handlers set either way.
std::optional<std::string> HeadlessBackend::default_handler(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  auto it = default_handlers_.find(scheme);
  if (it == default_handlers_.end()) return std::nullopt;
  return it->second;
}

void HeadlessBackend::set_default_handler(std::string scheme,
                                          std::optional<std::string> identifier) {
  std::lock_guard lock(mutex_);
  // nullopt removes the scheme's handler instead of storing an empty one.
  if (identifier)
    default_handlers_[std::move(scheme)] = std::move(*identifier);
  else
    default_handlers_.erase(scheme);
}

void HeadlessBackend::fail_default_handler_set(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  default_handler_failure_ = std::move(error);
}

void HeadlessBackend::show_notification(const std::string& title,
                                        const std::optional<std::string>& body) {
  std::lock_guard lock(mutex_);
  // Logged in call order. A body of nullopt is kept as it is.
  notifications_.push_back({title, body});
}

std::vector<NotificationRecord> HeadlessBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace zorvane::headless
