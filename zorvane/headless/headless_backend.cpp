/*
 * Implements the headless backend: a task loop that runs on whichever thread calls run, window
 * records kept in a map by id, and platform services that record what they were asked for in
 * vectors the test reads back. Every structure shares one mutex_, and changed_ wakes both the loop
 * and any test thread waiting on it. Window calls act only on open records, and each navigation
 * passes through the shell's on_navigation before its address is kept. Command calls wait in
 * calls_ as promises until answer_ipc or drop_ipc settles them, or until a window close or the
 * loop's end settles them as Dropped.
 */
#include "zorvane/headless/headless_backend.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace zorvane::headless {

// Keeps at most one action: a second registration returns false and leaves the first in place.
bool HeadlessBackend::ClassStandIn::add_cancel_operation(
    std::function<void(NativeWindow&)> action) {
  std::lock_guard lock(mutex_);
  if (action_) return false;
  action_ = std::move(action);
  return true;
}

std::function<void(NativeWindow&)> HeadlessBackend::ClassStandIn::action() const {
  std::lock_guard lock(mutex_);
  return action_;
}

namespace {

// Unset and empty variables both count as absent, so HOME set to nothing gives no home folder.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// Example: with HOME=/u and no XDG_CONFIG_HOME, Config is /u/.config and Documents is
// /u/Documents; with HOME unset, Config, Home, Documents and Downloads are all nullopt, while Temp
// still falls back to /tmp.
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

// Joins only the child-watcher threads. The list is swapped out under the lock so each join runs
// unlocked, since a watcher's post() takes mutex_; each join blocks until its child has been
// reaped.
HeadlessBackend::~HeadlessBackend() {
  std::vector<std::thread> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers.swap(child_watchers_);
  }
  for (auto& watcher : watchers) watcher.join();
}

// ---------------------------------------------------------------------------------------
// The loop

Result<void> HeadlessBackend::run(BackendEvents& events, const BackendConfig& config) {
  {
    std::lock_guard lock(mutex_);
    // A second concurrent run is refused rather than sharing the task deque.
    if (running_) return Error{"the headless loop is already running"};
    running_ = true;
    // Clearing quit_ and ended_ lets the same backend run again after an earlier run has ended.
    quit_ = false;
    ended_ = false;
    events_ = &events;
    config_ = config;
  }
  // Set before on_ready so is_main_thread holds inside the setup hook.
  main_ = std::this_thread::get_id();
  events.on_ready();
  {
    std::lock_guard lock(mutex_);
    // ready_ is raised only after on_ready returns, so a waiter sees it once the setup hook has
    // run.
    ready_ = true;
    changed_.notify_all();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // quit_ is checked before the queue, so tasks still queued when quit arrives are dropped
      // below, not run.
      changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs without the lock, so it may post, call window methods or quit.
    task();
  }

  // The loop has ended: what it still held is dropped, outside the lock.
  std::deque<std::function<void()>> dropped;
  // Delayed tasks stored by post_after are discarded here with the rest once the loop ends.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::vector<DialogCallback> held;
  std::map<IpcRequestId, std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(mutex_);
    // Once ended_ is set, post and post_after refuse new work, so nothing reaches the deques after
    // they are swapped out.
    ended_ = true;
    running_ = false;
    events_ = nullptr;
    dropped.swap(tasks_);
    timers.swap(timers_);
    held.swap(held_);
    calls.swap(calls_);
    // Closing every record makes find(id) miss, so later window calls fail with "no such window"
    // while the records stay readable.
    for (auto& [id, record] : windows_) record->open = false;
    changed_.notify_all();
  }
  main_ = std::thread::id();
  // Captured tasks and callbacks are destroyed here, outside the lock, so their destructors may
  // call back into the backend.
  dropped.clear();
  timers.clear();
  held.clear();
  // Each call still waiting is settled as Dropped, so no test future stays blocked.
  for (auto& [id, call] : calls) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  return {};
}

// Only sets the flag: the loop finishes the task it is running before it sees it.
void HeadlessBackend::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}

// Refused only after a run has ended; before run starts, tasks queue up and run once the loop
// starts.
bool HeadlessBackend::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    return false;  // `task` is destroyed outside the lock
  }
  tasks_.push_back(std::move(task));
  changed_.notify_all();
  return true;
}

// Unlike post, this does not wake the loop; the delay and task are only stored.
bool HeadlessBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    return false;
  }
  timers_.emplace_back(delay, std::move(task));
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  // main_ holds the id of the thread inside run, or an empty id otherwise, so this is false on
  // every thread while no loop runs.
  return main_.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------
// Windows

HeadlessBackend::Record* HeadlessBackend::find(WindowId id) {
  // Closed windows stay in windows_ for reading but are invisible here; each caller holds mutex_.
  auto it = windows_.find(id);
  return it == windows_.end() || !it->second->open ? nullptr : it->second.get();
}

Result<void> HeadlessBackend::create_window(WindowId id, const WindowSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    // The failure is used once: it is consumed, and no record is made for this id.
    if (fail_next_window_) {
      std::string error = std::move(*fail_next_window_);
      fail_next_window_.reset();
      return Error{error};
    }
    auto record = std::make_unique<Record>();
    record->id = id;
    record->spec = spec;
    // Only the inner size comes from the spec; the other geometry fields keep their defaults.
    if (spec.inner_size) record->geometry.inner_size = *spec.inner_size;
    record->native = std::make_unique<NativeStandIn>(window_class_.get());
    record->openings = OpeningBudget(spec.label);
    windows_[id] = std::move(record);
  }
  // The record exists before the navigation handler runs, and the handler is called without the
  // lock so it can call back into the backend.
  BackendEvents* events = events_;
  auto url = nimbra::url::parse(spec.url);
  // An address that does not parse, or a denied navigation, leaves url empty, so current_url
  // answers "".
  if (events && url &&
      events->on_navigation(id, *url, NavigationInfo{.main_frame = true}) ==
          NavigationDecision::Allow) {
    std::lock_guard lock(mutex_);
    // Looked up again because the window may have been destroyed while the handler ran.
    if (Record* record = find(id)) record->url = spec.url;
  }
  return {};
}

void HeadlessBackend::destroy_window(WindowId id) {
  std::vector<std::shared_ptr<PendingCall>> released;
  {
    std::lock_guard lock(mutex_);
    // Destroying an unknown or already closed window does nothing and sends no Destroyed event.
    Record* record = find(id);
    if (!record) return;
    record->open = false;
    // This window's calls are removed under the lock and settled after it, so the test's waits end
    // with Dropped.
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second->window == id) {
        released.push_back(it->second);
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& call : released) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  // Sent after the record is closed, so the handler already finds the window gone.
  if (events_) events_->on_window_event(id, WindowEventKind::Destroyed);
}

Result<void> HeadlessBackend::window_action(WindowId id, WindowAction action) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  // Every action is recorded in order; only the four below change the geometry.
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
  // While a failure text is set, it wins over the stored state.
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
  record->native->set_fullscreen(geometry.fullscreen);
  return {};
}

Result<void> HeadlessBackend::load_url(WindowId id, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (!find(id)) return Error{"no such window"};
  }
  // Same flow as create_window: the lock is released before the handler runs, and a denied or
  // unparsable address keeps the previous url.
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
  // The document shows as about:blank; url and html change only when the handler allows that
  // navigation, otherwise the earlier html is kept.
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
  // Scripts are only recorded, never run.
  record->scripts.push_back(script);
  return {};
}

std::string HeadlessBackend::page_url(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  // "" both for an unknown or closed window and for a window with no allowed navigation yet.
  return record ? record->url : std::string();
}

Result<void> HeadlessBackend::set_zoom(WindowId id, double factor) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  if (!record) return Error{"no such window"};
  // The zoom failure applies to every window, and a failed zoom is not recorded.
  if (zoom_failure_) return Error{*zoom_failure_};
  record->zooms.push_back(factor);
  return {};
}

NativeWindow* HeadlessBackend::native_window(WindowId id) {
  std::lock_guard lock(mutex_);
  Record* record = find(id);
  return record && !native_missing_ ? record->native.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Commands

void HeadlessBackend::finish_call(IpcRequestId request, IpcAnswer answer) {
  std::shared_ptr<PendingCall> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(request);
    // An unknown or already settled request is ignored, so the first of answer_ipc, drop_ipc or a
    // window close wins.
    if (it == calls_.end()) return;
    call = it->second;
    calls_.erase(it);
  }
  // Tells the test whether the body past the first part was read.
  answer.read_past_first_part = call->rest_read;
  call->promise.set_value(std::move(answer));
}

void HeadlessBackend::ipc_key_seen(IpcRequestId) {}

void HeadlessBackend::read_ipc_body(IpcRequestId request, std::string first_part,
                                    std::function<void(IpcBody)> done) {
  std::vector<std::string> parts = {std::move(first_part)};
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(request);
    if (it == calls_.end()) return;
    // In parts, as a real transport reads it.
    std::string_view rest = it->second->rest;
    // Splits the rest into 1 MiB pieces: a 2.5 MiB rest gives the first part plus pieces of 1, 1
    // and 0.5 MiB.
    for (size_t at = 0; at < rest.size(); at += 1u << 20)
      parts.emplace_back(rest.substr(at, 1u << 20));
    // The rest is handed over once; a second read finds it empty.
    it->second->rest = {};
    it->second->rest_read = true;
  }
  (void)post([this, request, done = std::move(done), parts = std::move(parts)]() mutable {
    {
      std::lock_guard lock(mutex_);
      // done runs later on the loop, and is skipped if the call was settled meanwhile.
      if (!calls_.count(request)) return;
    }
    done(std::move(parts));
  });
}

void HeadlessBackend::answer_ipc(IpcRequestId request, IpcResponse response) {
  IpcAnswer answer;
  // Any status other than 200 is a rejection; for example, 403 gives Rejected.
  answer.kind = response.status == 200 ? IpcAnswer::Kind::Resolved : IpcAnswer::Kind::Rejected;
  // Parsed without exceptions, so a body that is not JSON yields a discarded value instead of
  // throwing.
  answer.value = Json::parse(response.body, nullptr, false);
  // Deferred as a real backend would defer it, into the page the calling window shows now.
  std::string page;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(request);
    // A settled call or a closed window leaves page empty, and may_defer_answer judges that empty
    // page.
    Record* record = it == calls_.end() ? nullptr : find(it->second->window);
    if (record) page = record->url;
  }
  if (may_defer_answer(response, page)) {
    std::string body;
    // When deferring applies, the body is rebuilt by joining its parts, and deferred_parts counts
    // them.
    for (std::string_view part : deferred_answer_parts(response.body)) {
      body += part;
      ++answer.deferred_parts;
    }
    response.body = std::move(body);
  }
  answer.body = std::move(response.body);
  answer.allow_origin = std::move(response.allow_origin);
  finish_call(request, std::move(answer));
}

void HeadlessBackend::drop_ipc(IpcRequestId request) {
  // Takes effect only while the call is still pending.
  finish_call(request, IpcAnswer{IpcAnswer::Kind::Dropped});
}

// ---------------------------------------------------------------------------------------
// Menus, icons

Result<void> HeadlessBackend::set_menu_bar(const MenuData& menu) {
  std::lock_guard lock(mutex_);
  // Each menu replaces the earlier one; the counter shows how many times a menu was set.
  menu_bar_ = menu;
  ++menu_bar_sets_;
  return {};
}

Result<void> HeadlessBackend::create_status_icon(StatusIconId id, const StatusIconSpec& spec) {
  std::lock_guard lock(mutex_);
  // Icons are appended, so a repeated id gives a second entry.
  icons_.emplace_back(id, spec);
  return {};
}

// ---------------------------------------------------------------------------------------
// Dialogs

void HeadlessBackend::dialog(DialogRecord record, DialogCallback done) {
  std::unique_lock lock(mutex_);
  // Each request is recorded, whether it is held or answered.
  dialogs_.push_back(std::move(record));
  if (hold_dialogs_) {
    // Held callbacks wait for release; the notify lets a test waiting on the held count wake.
    held_.push_back(std::move(done));
    changed_.notify_all();
    return;
  }
  // With no queued answer, the request gets an empty optional, "nothing chosen"; queued answers
  // are taken oldest first.
  DialogAnswer answer = std::optional<FilePath>();
  if (!dialog_answers_.empty()) {
    answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
  }
  lock.unlock();
  // The callback runs later on the loop, never inside the request; once the loop has ended the
  // post fails and done is not called.
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void HeadlessBackend::pick_folder(FolderPickRequest request, DialogCallback done) {
  DialogRecord record;
  record.kind = DialogRecord::Kind::PickFolder;
  record.folder = std::move(request);
  dialog(std::move(record), std::move(done));
}

void HeadlessBackend::save_file(SaveFileRequest request, DialogCallback done) {
  DialogRecord record;
  record.kind = DialogRecord::Kind::SaveFile;
  record.save = std::move(request);
  dialog(std::move(record), std::move(done));
}

// ---------------------------------------------------------------------------------------
// Platform services

std::optional<std::filesystem::path> HeadlessBackend::user_folder(UserFolder folder) const {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(folder);
  return it == folders_.end() ? std::nullopt : it->second;
}

std::vector<std::string> HeadlessBackend::launch_links() const {
  std::lock_guard lock(mutex_);
  return launch_links_;
}

void HeadlessBackend::watch_child(int pid, std::function<void(int wait_status)> on_exit) {
  std::lock_guard lock(mutex_);
  child_watchers_.emplace_back([this, pid, on_exit = std::move(on_exit)] {
    int status = 0;
    // Retries waitpid when a signal interrupts it; any other failure leaves status at 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit is reported on the loop, so after the loop has ended on_exit is never called.
    post([on_exit, status] { on_exit(status); });
  });
}

void HeadlessBackend::set_badge_label(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Every label is kept, so the history shows each change in order.
  badges_.push_back(label);
}

std::optional<std::string> HeadlessBackend::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void HeadlessBackend::send_responder_action(std::string_view selector,
                                            std::function<void(bool performed)> done) {
  bool performed = false;
  {
    std::lock_guard lock(mutex_);
    responder_actions_.emplace_back(selector);
    // The answer set by set_responder_answer is returned, and done is called at once on the
    // caller's thread.
    performed = responder_answer_;
  }
  done(performed);
}

bool HeadlessBackend::present_pdf_print_dialog(const std::filesystem::path& pdf) {
  std::lock_guard lock(mutex_);
  prints_.push_back(pdf);
  // The print is recorded whether or not the answer reports it printed.
  return print_answer_;
}

Result<void> HeadlessBackend::open_with_default_app_for_type(const std::filesystem::path& file,
                                                             std::string_view content_type) {
  std::lock_guard lock(mutex_);
  default_app_opens_.emplace_back(file, std::string(content_type));
  return {};
}

std::optional<std::string> HeadlessBackend::default_handler_for_scheme(std::string_view scheme) {
  return handler_for(scheme);
}

std::optional<std::string> HeadlessBackend::handler_for(std::string_view scheme) const {
  std::lock_guard lock(mutex_);
  // default_handlers_ uses std::less<>, so the string_view is looked up without building a string.
  auto it = default_handlers_.find(scheme);
  if (it == default_handlers_.end()) return std::nullopt;
  return it->second;
}

Result<void> HeadlessBackend::set_default_handler_for_scheme(std::string_view scheme,
                                                             std::string_view identifier) {
  std::lock_guard lock(mutex_);
  // While a failure is set, nothing is stored.
  if (default_handler_failure_) return Error{*default_handler_failure_};
  default_handlers_[std::string(scheme)] = std::string(identifier);
  return {};
}

void HeadlessBackend::show_notification(NotificationId id, const NotificationSpec& spec,
                                        NotificationId replaces,
                                        std::function<void(Result<void>)> done) {
  // taken starts as success; done gets it only through a posted task, so nothing is answered once
  // the loop has ended.
  Result<void> taken;
  {
    std::lock_guard lock(mutex_);
    // A refusal is answered through done, and nothing is recorded.
    if (notification_refusal_) {
      taken = Error{*notification_refusal_};
    } else {
      notifications_.push_back(
          {id, spec.title, spec.body, replaces, spec.icon.width, spec.icon.height});
    }
  }
  // Answered later, as a service's answer comes.
  (void)post([done = std::move(done), taken = std::move(taken)]() mutable { done(taken); });
}

}  // namespace zorvane::headless
