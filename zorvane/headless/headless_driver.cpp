/*
 * Plays the platform's side of a HeadlessBackend. It starts the shell core on a thread of its own
 * through run_app, then delivers window, navigation, IPC, menu, dialog and notification events on
 * that loop through run_on_loop, and sets or reads the backend's fields under the backend's mutex.
 * Launch links and user folders are set before start. Each event method quietly does nothing when
 * the label names no open window or when the backend has no events yet. stop or wait_for_exit ends
 * a run.
 */
#include "zorvane/headless/headless_driver.h"

#include "zorvane/backend_internal.h"
#include "zorvane/component.h"

namespace zorvane::headless {

namespace {

// encodeURIComponent
std::string encode_component(std::string_view text) {
  // Each byte outside the unreserved set becomes '%' and two uppercase hex digits, upper nibble
  // first: a space (0x20) gives "%20", and a two-byte UTF-8 character gives two escapes.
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

// Learns the app when the loop starts, as every component does. It has no commands: a page
// call to it is "not found", as for a name no component has.
class AppCatcher final : public Component {
 public:
  // The slot is shared with start, which reads what on_app_start stored after the component has
  // been handed over to the builder.
  explicit AppCatcher(std::shared_ptr<std::weak_ptr<App>> caught) : caught_(std::move(caught)) {}
  std::string_view name() const override { return {}; }
  // Runs when the loop starts; start locks the stored pointer only after the backend is ready.
  void on_app_start(const AppHandle& app) override { *caught_ = app; }

 private:
  std::shared_ptr<std::weak_ptr<App>> caught_;
};

}  // namespace

HeadlessDriver::~HeadlessDriver() {
  // A still-joinable std::thread would terminate the program when destroyed, so a running app is
  // stopped and joined here, and its status is dropped.
  if (loop_.joinable()) (void)stop();
}

// ---------------------------------------------------------------------------------------
// Before start

void HeadlessDriver::set_launch_links(std::vector<std::string> links) {
  // Held by the backend until the core reads it through launch_links.
  std::lock_guard lock(backend_.mutex_);
  backend_.launch_links_ = std::move(links);
}

void HeadlessDriver::set_user_folder(UserFolder folder, std::optional<std::filesystem::path> path) {
  std::lock_guard lock(backend_.mutex_);
  backend_.folders_[folder] = std::move(path);
}

// ---------------------------------------------------------------------------------------
// Running

Result<AppHandle> HeadlessDriver::start(AppBuilder builder, AppContext context) {
  // One run per driver at a time; once wait_for_exit has joined the thread, start may be called
  // again.
  if (loop_.joinable()) return Error{"the headless app is already started"};
  {
    std::lock_guard lock(backend_.mutex_);
    // Clears the previous run's state so that the wait below reacts only to this run.
    backend_.ready_ = false;
    run_result_.reset();
  }
  auto caught = std::make_shared<std::weak_ptr<App>>();
  builder.register_component(std::make_shared<AppCatcher>(caught));
  // When run_app returns, its result is stored under the mutex and every waiter is woken, so
  // start, wait_for_exit and the readers all see the end.
  loop_ = std::thread([this, builder = std::move(builder), context = std::move(context)]() mutable {
    auto result = run_app(std::move(builder), std::move(context), backend_);
    std::lock_guard lock(backend_.mutex_);
    run_result_.emplace(std::move(result));
    backend_.changed_.notify_all();
  });
  std::unique_lock lock(backend_.mutex_);
  // Ends when ready_ holds without quit_, or as soon as run_app has returned, whichever comes
  // first.
  backend_.changed_.wait(
      lock, [&] { return (backend_.ready_ && !backend_.quit_) || run_result_.has_value(); });
  // Setup went through: the app the catcher saw is kept for app() and returned.
  if (!run_result_ && !backend_.quit_) {
    app_ = caught->lock();
    return app_;
  }
  // A quit during setup: wait for run_app to return, join, and report its error, or its status as
  // text, e.g. "the app ended during setup with status 0".
  backend_.changed_.wait(lock, [&] { return run_result_.has_value(); });
  lock.unlock();
  loop_.join();
  auto result = std::move(*run_result_);
  if (!result) return Error{result.error()};
  return Error{"the app ended during setup with status " + std::to_string(*result)};
}

Result<int> HeadlessDriver::stop() {
  if (!loop_.joinable()) return Error{"the headless app is not running"};
  // Asks the app to end with status 0, then blocks until the loop thread has finished.
  exit_app(app(), 0);
  return wait_for_exit();
}

Result<int> HeadlessDriver::wait_for_exit() {
  // run_result_ stays set after the join, so later calls return the same status without joining
  // again.
  if (loop_.joinable()) loop_.join();
  std::lock_guard lock(backend_.mutex_);
  if (!run_result_) return Error{"the headless app was not started"};
  return *run_result_;
}

AppHandle HeadlessDriver::app() const {
  std::lock_guard lock(backend_.mutex_);
  return app_;
}

bool HeadlessDriver::run_on_loop(std::function<void()> fn) {
  // On the loop thread itself the function runs at once; posting and waiting there would wait on
  // itself.
  if (backend_.is_main_thread()) {
    fn();
    return true;
  }
  auto slot = std::make_shared<detail::AnswerSlot<bool>>();
  // The task alone owns the answerer: a task the loop refuses or drops answers false.
  (void)backend_.post([answerer = std::make_shared<detail::Answerer<bool>>(
                           [slot](bool ran) { slot->set(ran); }, false),
                       fn = std::move(fn)]() mutable {
    std::exchange(fn, nullptr)();  // gone before the caller resumes
    (*answerer)(true);
  });
  // Blocks until the task has run (true) or the loop has refused or discarded it (false).
  return slot->wait();
}

bool HeadlessDriver::drain() {
  // Repeats because tasks can post further tasks; after 1000 rounds it still returns true even
  // when tasks remain. It returns false only when the loop would not run a task.
  for (int round = 0; round < 1000; ++round) {
    if (!run_on_loop([] {})) return false;
    std::lock_guard lock(backend_.mutex_);
    if (backend_.tasks_.empty()) return true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Windows

const HeadlessDriver::Record* HeadlessDriver::find(std::string_view label) const {
  // Caller holds mutex_. Returns the first open window with the label in id order, otherwise the
  // last closed one, so records stay readable after a window has closed.
  const Record* last = nullptr;
  for (const auto& [id, record] : backend_.windows_) {
    if (record->spec.label != label) continue;
    if (record->open) return record.get();
    last = record.get();
  }
  return last;
}

HeadlessDriver::Record* HeadlessDriver::find(std::string_view label) {
  return const_cast<Record*>(std::as_const(*this).find(label));
}

std::optional<WindowId> HeadlessDriver::open_id(std::string_view label) const {
  std::lock_guard lock(backend_.mutex_);
  const Record* record = find(label);
  // A record of a closed window is not reported as open.
  if (!record || !record->open) return std::nullopt;
  return record->id;
}

template <class T, class F>
T HeadlessDriver::read(std::string_view label, F field, T fallback) const {
  std::lock_guard lock(backend_.mutex_);
  const Record* record = find(label);
  // Reads one member through the member pointer and converts it to T, e.g. WindowSpec into
  // std::optional<WindowSpec>; with no record at all the fallback is returned.
  return record ? T(record->*field) : fallback;
}

std::vector<std::string> HeadlessDriver::window_labels() const {
  std::lock_guard lock(backend_.mutex_);
  std::vector<std::string> labels;
  for (const auto& [id, record] : backend_.windows_)
    if (record->open) labels.push_back(record->spec.label);
  return labels;
}

bool HeadlessDriver::has_window(std::string_view label) const {
  return open_id(label).has_value();
}

std::optional<WindowSpec> HeadlessDriver::window_spec(std::string_view label) const {
  return read<std::optional<WindowSpec>>(label, &Record::spec);
}

std::string HeadlessDriver::current_url(std::string_view label) const {
  return read<std::string>(label, &Record::url);
}

TakeOpening HeadlessDriver::opening_of(WindowId id, bool user_gesture) {
  // A request marked as the user's stands for a click of its own.
  if (user_gesture) {
    std::lock_guard lock(backend_.mutex_);
    if (Record* record = backend_.find(id)) record->openings.user_input();
  }
  // Looks the window up by id on every take, so after the window closes each take is refused. The
  // function captures this and must not be used after the driver is gone.
  return [this, id, user_gesture](std::string_view what) {
    std::lock_guard lock(backend_.mutex_);
    Record* record = backend_.find(id);
    return record && record->openings.take(user_gesture, what);
  };
}

bool HeadlessDriver::navigate(std::string_view label, std::string_view url, NavigationInfo info) {
  bool allowed = false;
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    // An unknown label, an unparsable URL or no events yet: nothing is recorded and the call
    // reports false.
    if (!id || !parsed || !backend_.events_) return;
    // A take_opening given by the caller is kept; otherwise openings come from the window's own
    // budget.
    if (!info.take_opening) info.take_opening = opening_of(*id, info.user_gesture);
    allowed = backend_.events_->on_navigation(*id, *parsed, info) == NavigationDecision::Allow;
    // Only an Allow decision updates the recorded address.
    if (!allowed) return;
    std::lock_guard lock(backend_.mutex_);
    if (Record* record = backend_.find(*id)) record->url = std::string(url);
  });
  return allowed;
}

NewWindowDecision HeadlessDriver::request_new_window(std::string_view label, std::string_view url,
                                                     NewWindowFeatures features,
                                                     bool user_gesture) {
  NewWindowDecision decision = NewWindowDecision::Deny;
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (!id || !parsed || !backend_.events_) return;
    if (!features.take_opening) features.take_opening = opening_of(*id, user_gesture);
    // Returns Deny untouched when the window, URL or events are missing.
    decision = backend_.events_->on_new_window(*id, *parsed, features);
  });
  return decision;
}

void HeadlessDriver::page_load(std::string_view label, std::string_view url, PageLoadStage stage) {
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (id && parsed && backend_.events_) backend_.events_->on_page_load(*id, *parsed, stage);
  });
}

bool HeadlessDriver::load_page(std::string_view label, std::string_view url) {
  // A denied navigation sends no page-load stages at all.
  if (!navigate(label, url)) return false;
  page_load(label, url, PageLoadStage::Started);
  page_load(label, url, PageLoadStage::Finished);
  return true;
}

bool HeadlessDriver::request_close(std::string_view label) {
  bool closed = false;
  run_on_loop([&] {
    auto id = open_id(label);
    if (!id || !backend_.events_) return;
    // A true answer keeps the window open and the call reports false; otherwise the backend
    // destroys it here, as a platform would after a close it did not veto.
    if (backend_.events_->on_window_event(*id, WindowEventKind::CloseRequested)) return;
    backend_.destroy_window(*id);
    closed = true;
  });
  return closed;
}

void HeadlessDriver::window_event(std::string_view label, WindowEventKind kind) {
  run_on_loop([&] {
    auto id = open_id(label);
    if (!id || !backend_.events_) return;
    if (kind == WindowEventKind::Destroyed)
      backend_.destroy_window(*id);
    else
      backend_.events_->on_window_event(*id, kind);
  });
}

void HeadlessDriver::end_web_process(std::string_view label, WebProcessEnd reason) {
  run_on_loop([&] {
    auto id = open_id(label);
    if (id && backend_.events_) backend_.events_->on_web_process_ended(*id, reason);
  });
}

bool HeadlessDriver::fail_load(std::string_view label, std::string_view url, LoadFailure failure) {
  bool shown = false;
  run_on_loop([&] {
    auto id = open_id(label);
    auto parsed = nimbra::url::parse(url);
    if (id && parsed && backend_.events_)
      shown = backend_.events_->on_load_failed(*id, *parsed, failure);
  });
  return shown;
}

void HeadlessDriver::network_changed(bool available) {
  run_on_loop([&] {
    if (backend_.events_) backend_.events_->on_network_changed(available);
  });
}

std::vector<std::chrono::milliseconds> HeadlessDriver::timers() const {
  std::lock_guard lock(backend_.mutex_);
  std::vector<std::chrono::milliseconds> delays;
  // Delays in the order the timers were posted; reading them fires nothing.
  for (const auto& [delay, task] : backend_.timers_) delays.push_back(delay);
  return delays;
}

void HeadlessDriver::fire_timers() {
  decltype(backend_.timers_) due;
  {
    std::lock_guard lock(backend_.mutex_);
    // Takes every held timer at once: timers posted while these run are held until the next
    // fire_timers. Each timer is posted whatever its delay.
    due.swap(backend_.timers_);
  }
  for (auto& [delay, task] : due) (void)backend_.post(std::move(task));
  drain();
}

std::string HeadlessDriver::shown_html(std::string_view label) const {
  return read<std::string>(label, &Record::html);
}

void HeadlessDriver::set_geometry(std::string_view label, const WindowGeometry& geometry) {
  std::lock_guard lock(backend_.mutex_);
  // Uses the label lookup, so this can also change the record of a closed window that has no open
  // one with the same label.
  if (Record* record = find(label)) {
    record->geometry = geometry;
    record->native->set_fullscreen(geometry.fullscreen);
  }
}

WindowGeometry HeadlessDriver::geometry(std::string_view label) const {
  return read<WindowGeometry>(label, &Record::geometry);
}

void HeadlessDriver::set_maximized(std::string_view label, bool maximized) {
  std::lock_guard lock(backend_.mutex_);
  if (Record* record = find(label)) record->geometry.maximized = maximized;
}

void HeadlessDriver::fail_maximized_query(std::string_view label,
                                          std::optional<std::string> error) {
  std::lock_guard lock(backend_.mutex_);
  if (Record* record = find(label)) record->maximized_failure = std::move(error);
}

void HeadlessDriver::set_fullscreen(std::string_view label, bool fullscreen) {
  std::lock_guard lock(backend_.mutex_);
  if (Record* record = find(label)) {
    record->geometry.fullscreen = fullscreen;
    record->native->set_fullscreen(fullscreen);
  }
}

bool HeadlessDriver::press_unhandled_escape(std::string_view label) {
  bool handled = false;
  run_on_loop([&] {
    HeadlessBackend::NativeStandIn* native = nullptr;
    {
      std::lock_guard lock(backend_.mutex_);
      // Only an open window gets the cancel operation; the action itself is read outside mutex_,
      // since the window class keeps a lock of its own.
      if (Record* record = find(label); record && record->open) native = record->native.get();
    }
    auto action = backend_.window_class_->action();
    // Reports false when there is no open window or no cancel operation has been added.
    if (!native || !action) return;
    action(*native);
    handled = true;
  });
  return handled;
}

bool HeadlessDriver::has_cancel_operation() const {
  return bool(backend_.window_class_->action());
}

void HeadlessDriver::fail_next_window(std::string error) {
  std::lock_guard lock(backend_.mutex_);
  backend_.fail_next_window_ = std::move(error);
}

void HeadlessDriver::set_native_windows_missing(bool missing) {
  std::lock_guard lock(backend_.mutex_);
  backend_.native_missing_ = missing;
}

void HeadlessDriver::fail_zoom(std::optional<std::string> error) {
  std::lock_guard lock(backend_.mutex_);
  backend_.zoom_failure_ = std::move(error);
}

std::vector<std::string> HeadlessDriver::scripts(std::string_view label) const {
  return read<std::vector<std::string>>(label, &Record::scripts);
}

std::vector<WindowAction> HeadlessDriver::actions(std::string_view label) const {
  return read<std::vector<WindowAction>>(label, &Record::actions);
}

std::vector<double> HeadlessDriver::zooms(std::string_view label) const {
  return read<std::vector<double>>(label, &Record::zooms);
}

int HeadlessDriver::drag_starts(std::string_view label) const {
  return read<int>(label, &Record::drag_starts);
}

// ---------------------------------------------------------------------------------------
// Commands

std::string HeadlessDriver::invoke_key() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.config_.invoke_key;
}

std::string HeadlessDriver::ipc_url(std::string_view command) const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.config_.ipc_scheme + "://localhost/" + encode_component(command);
}

std::future<IpcAnswer> HeadlessDriver::send_ipc(std::string_view label, IpcRequest request) {
  auto call = std::make_shared<HeadlessBackend::PendingCall>();
  auto future = call->promise.get_future();
  bool ran = run_on_loop([&] {
    auto id = open_id(label);
    if (!id || !backend_.events_) {
      // No open window or no events: the page sees the call dropped, with no request id taken.
      call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
      return;
    }
    IpcRequestId request_id;
    {
      std::lock_guard lock(backend_.mutex_);
      request_id = backend_.next_call_++;
      call->window = *id;
      // The core sees the first part of a longer body, as from the real transport.
      if (request.whole && request.body.size() > kIpcFirstPart) {
        call->rest = request.body.substr(kIpcFirstPart);
        request.body.resize(kIpcFirstPart);
        request.whole = false;
      }
      // Registered before the handler runs, so an answer given during on_ipc_request finds its
      // call.
      backend_.calls_[request_id] = call;
    }
    backend_.events_->on_ipc_request(*id, request_id, std::move(request));
  });
  // A task the loop never ran left the promise unset, so the dropped answer is given here.
  if (!ran) call->promise.set_value(IpcAnswer{IpcAnswer::Kind::Dropped});
  return future;
}

std::future<IpcAnswer> HeadlessDriver::invoke_async(std::string_view label,
                                                    std::string_view command, Json args,
                                                    std::optional<std::string> origin,
                                                    std::optional<std::string> key) {
  IpcRequest request;
  request.url = ipc_url(command);
  // Without a key the configured invoke key is sent; passing one lets a test send a wrong key.
  Json body = {{"key", key ? *key : invoke_key()}, {"args", std::move(args)}};
  request.body = body.dump();
  request.origin = std::move(origin);
  return send_ipc(label, std::move(request));
}

IpcAnswer HeadlessDriver::invoke(std::string_view label, std::string_view command, Json args,
                                 std::optional<std::string> origin, std::optional<std::string> key,
                                 std::chrono::milliseconds wait) {
  auto future = invoke_async(label, command, std::move(args), std::move(origin), std::move(key));
  // Past the wait the answer is Pending; the call stays registered with the backend.
  if (future.wait_for(wait) != std::future_status::ready) return IpcAnswer{};
  return future.get();
}

// ---------------------------------------------------------------------------------------
// Menus, icons, links

std::optional<MenuData> HeadlessDriver::menu_bar() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.menu_bar_;
}

int HeadlessDriver::menu_bar_sets() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.menu_bar_sets_;
}

std::vector<std::pair<StatusIconId, StatusIconSpec>> HeadlessDriver::status_icons() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.icons_;
}

void HeadlessDriver::activate_menu_item(std::string_view id) {
  run_on_loop([&] {
    if (backend_.events_) backend_.events_->on_menu_item(id);
  });
}

void HeadlessDriver::icon_event(StatusIconId icon, IconEvent event) {
  run_on_loop([&] {
    if (backend_.events_) backend_.events_->on_icon_event(icon, event);
  });
}

void HeadlessDriver::open_links(std::vector<std::string> links) {
  run_on_loop([&] {
    if (backend_.events_) backend_.events_->on_links_opened(std::move(links));
  });
}

// ---------------------------------------------------------------------------------------
// Dialogs

void HeadlessDriver::queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(backend_.mutex_);
  backend_.dialog_answers_.push_back(std::move(answer));
}

void HeadlessDriver::hold_dialogs(bool hold) {
  std::lock_guard lock(backend_.mutex_);
  backend_.hold_dialogs_ = hold;
}

bool HeadlessDriver::wait_for_held_dialogs(size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(backend_.mutex_);
  // True once at least count dialog callbacks are held; false when the wait runs out first.
  return backend_.changed_.wait_for(lock, wait, [&] { return backend_.held_.size() >= count; });
}

void HeadlessDriver::release_dialogs(const DialogAnswer& answer) {
  run_on_loop([&] {
    std::vector<DialogCallback> held;
    {
      std::lock_guard lock(backend_.mutex_);
      // Taken out under the lock and run without it, so dialogs opened by these callbacks land in
      // a fresh held_ for a later release. Every held dialog gets the same answer.
      held.swap(backend_.held_);
    }
    for (auto& done : held) done(answer);
  });
}

std::vector<DialogRecord> HeadlessDriver::dialogs() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.dialogs_;
}

// ---------------------------------------------------------------------------------------
// Platform services

std::vector<std::string> HeadlessDriver::badge_labels() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.badges_;
}

void HeadlessDriver::set_clipboard(std::optional<std::string> text) {
  std::lock_guard lock(backend_.mutex_);
  backend_.clipboard_ = std::move(text);
}

void HeadlessDriver::set_responder_answer(bool performed) {
  std::lock_guard lock(backend_.mutex_);
  backend_.responder_answer_ = performed;
}

std::vector<std::string> HeadlessDriver::responder_actions() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.responder_actions_;
}

void HeadlessDriver::set_print_answer(bool printed) {
  std::lock_guard lock(backend_.mutex_);
  backend_.print_answer_ = printed;
}

std::vector<std::filesystem::path> HeadlessDriver::print_requests() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.prints_;
}

std::vector<std::pair<std::filesystem::path, std::string>> HeadlessDriver::default_app_opens()
    const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.default_app_opens_;
}

std::optional<std::string> HeadlessDriver::default_handler(std::string_view scheme) const {
  return backend_.handler_for(scheme);
}

void HeadlessDriver::set_default_handler(std::string scheme,
                                         std::optional<std::string> identifier) {
  std::lock_guard lock(backend_.mutex_);
  // An empty identifier removes the scheme's handler instead of storing one.
  if (identifier)
    backend_.default_handlers_[std::move(scheme)] = std::move(*identifier);
  else
    backend_.default_handlers_.erase(scheme);
}

void HeadlessDriver::fail_default_handler_set(std::optional<std::string> error) {
  std::lock_guard lock(backend_.mutex_);
  // A set error stays in place until it is cleared with nullopt.
  backend_.default_handler_failure_ = std::move(error);
}

std::vector<NotificationRecord> HeadlessDriver::notifications() const {
  std::lock_guard lock(backend_.mutex_);
  return backend_.notifications_;
}

void HeadlessDriver::refuse_notifications(std::optional<std::string> error) {
  std::lock_guard lock(backend_.mutex_);
  // Cleared with nullopt, after which notifications are taken again.
  backend_.notification_refusal_ = std::move(error);
}

void HeadlessDriver::notification_event(NotificationId id, NotificationEvent event) {
  run_on_loop([&] {
    // Delivered on the loop like every other event; nothing is recorded for it.
    if (backend_.events_) backend_.events_->on_notification_event(id, event);
  });
}

}  // namespace zorvane::headless
