// The application: builder, run loop, shared state, windows by label and the main-thread
// queue. Windows are touched on the main thread only; the registry is shared under a lock.
#include <cstdio>
#include <cstdlib>

#include "base/random.h"
#include "zorvane/app_impl.h"
#include "zorvane/dev_hooks.h"

namespace zorvane {

using detail::kLoopNotRunning;

namespace {

// Upper bound on worker threads for the pool that run_app creates.
constexpr size_t kMaxWorkers = 64;
// Placeholders that run_app replaces in every page API bundle with this run's invoke key and ipc
// address.
constexpr std::string_view kKeyPlaceholder = "__ZORVANE_INVOKE_KEY__";
constexpr std::string_view kIpcUrlPlaceholder = "__ZORVANE_IPC_URL__";

// The search resumes after the inserted text, so replacement text is never searched again; for
// example "a__ZORVANE_INVOKE_KEY__b" with key "k1" gives "akk1b" minus nothing else, that is
// "ak1b".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Assumes every WindowRef points at a WindowImpl; a null ref stays null.
std::shared_ptr<WindowImpl> impl_of(const WindowRef& window) {
  return std::static_pointer_cast<WindowImpl>(window);
}

// The window's backend id while it is alive on the main thread's side.
std::optional<WindowId> live_id(const App& app, const WindowImpl& window) {
  // created and destroyed are guarded by app.mutex; the result is nullopt before create_on_main
  // marks the window created and after forget_window marks it destroyed.
  std::lock_guard lock(app.mutex);
  if (window.destroyed || !window.created) return std::nullopt;
  return window.id();
}

// Shared error for calls that reach a window that has been forgotten or was never created.
Error window_gone(const WindowImpl& window) {
  return Error{"window `" + window.label() + "` no longer exists"};
}

// Drops a window from the registry and lets go of its handlers (which may hold the app).
void forget_window(App& app, const std::shared_ptr<WindowImpl>& window) {
  {
    // Marks and unregisters under the lock; the handlers moved into locals below are destroyed
    // when this function returns, after the lock is released.
    std::lock_guard lock(app.mutex);
    window->destroyed = true;
    app.windows.erase(window->id());
  }
  NavigationHandler navigation = std::move(window->navigation_handler);
  NewWindowHandler new_window = std::move(window->new_window_handler);
  PageLoadHandler page_load = std::move(window->page_load_handler);
  WindowEventHandler events = std::move(window->event_handler);
}

// The address the backend loads: an outside address, or one of the local origin.
std::string address_of(const App& app, const WindowUrl& url) {
  if (auto* web = std::get_if<WebUrl>(&url)) return web->url.href();
  std::string path = std::get<LocalUrl>(url).path;
  if (!path.starts_with('/')) path.insert(0, 1, '/');
  return app.local_scheme + "://" + app.local_host + path;
}

// The title is moved out of options, so options.title is empty afterwards; the window's own
// initialization script goes after the app-wide page scripts in init_scripts.
WindowSpec make_spec(const App& app, WindowOptions& options, WindowId parent) {
  WindowSpec spec;
  spec.label = options.label;
  spec.url = address_of(app, options.url);
  spec.title = std::move(options.title);
  spec.inner_size = options.inner_size;
  spec.min_inner_size = options.min_inner_size;
  spec.init_scripts = app.page_scripts;
  if (options.initialization_script) spec.init_scripts.push_back(*options.initialization_script);
  spec.drag_drop_enabled = options.drag_drop_enabled;
  spec.title_bar_style = options.title_bar_style;
  spec.hidden_title = options.hidden_title;
  spec.traffic_light_position = options.traffic_light_position;
  spec.parent = parent;
  return spec;
}

Result<void> create_on_main(const std::shared_ptr<App>& app,
                            const std::shared_ptr<WindowImpl>& window, const WindowSpec& spec) {
  {
    std::lock_guard lock(app->mutex);
    if (window->destroyed) return window_gone(*window);
    window->created = true;  // events may arrive while the backend creates it
  }
  auto created = app->backend().create_window(window->id(), spec);
  // A failed creation drops the registry entry, which frees the label for another open_window.
  if (!created) {
    forget_window(*app, window);
    return created;
  }
  // Components see the window before it is shown, so what they restore is applied first.
  for (const auto& component : app->components) component->on_window_created(window);
  // Shown only now, with what the components keep of it (its size and place) applied.
  if (live_id(*app, *window)) app->backend().show_new_window(window->id());
  return {};
}

// Close goes through close_window so the close request can be vetoed; every other action goes
// straight to the backend and its result is dropped.
void perform_action(App& app, const std::shared_ptr<WindowImpl>& window, WindowAction action) {
  auto id = live_id(app, *window);
  if (!id) return;
  if (action == WindowAction::Close) {
    app.close_window(window);
  } else {
    (void)app.backend().window_action(*id, action);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Builder

struct AppBuilder::Impl {
  // Moved into the App by run_app; the builder is left holding empty parts.
  std::vector<std::shared_ptr<Component>> components;
  CommandHandler command_handler;
  SetupHook setup_hook;
};

AppBuilder::AppBuilder() : impl_(std::make_unique<Impl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::register_component(std::shared_ptr<Component> component) {
  // A null component is dropped without error.
  if (component) impl_->components.push_back(std::move(component));
  return *this;
}
AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
  impl_->setup_hook = std::move(hook);
  return *this;
}

AppBuilder create_app_builder() {
  return AppBuilder();
}

// ---------------------------------------------------------------------------------------
// The application object

App::App(AppContext context_, Backend& backend)
    : context(std::move(context_)), backend_(&backend) {}
App::~App() = default;

// Both tests are false once shut_down has set loop_ended_; the shared lock pairs with its
// exclusive one.
bool App::on_main_thread() const {
  std::shared_lock guard(backend_guard_);
  return !loop_ended_ && backend_->is_main_thread();
}

bool App::off_main_thread() const {
  std::shared_lock guard(backend_guard_);
  return !loop_ended_ && !backend_->is_main_thread();
}

// Returns a shared_ptr so the caller keeps the window alive after the lock is released.
std::shared_ptr<WindowImpl> App::window_by_id(WindowId id) const {
  std::lock_guard lock(mutex);
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second;
}

// Linear scan; open_window keeps labels unique among registered windows, so the first match is the
// only one.
std::shared_ptr<WindowImpl> App::window_by_label(std::string_view label) const {
  std::lock_guard lock(mutex);
  for (const auto& [id, window] : windows)
    if (window->label() == label) return window;
  return nullptr;
}

// Not locked: components are fixed before the loop and replaced only in shut_down.
std::shared_ptr<Component> App::component_named(std::string_view name) const {
  for (const auto& component : components)
    if (component->name() == name) return component;
  return nullptr;
}

// The window stays registered after destroy_window until a Destroyed event reaches
// on_window_event, which forgets it.
void App::close_window(const std::shared_ptr<WindowImpl>& window) {
  auto id = live_id(*this, *window);
  if (id && !on_window_event(*id, WindowEventKind::CloseRequested)) backend_->destroy_window(*id);
}

// exiting_ makes the first code win; components get on_exit before the backend is asked to quit.
void App::exit_with(int code) {
  if (exiting_) return;
  exiting_ = true;
  {
    std::lock_guard lock(mutex);
    exit_code = code;
  }
  auto self = shared_from_this();
  for (const auto& component : components) component->on_exit(self);
  backend_->quit();
}

// The pool stops first, then loop_ended_ is set under the exclusive guard so every later
// post_to_main fails; shared containers are swapped out under the mutex and destroyed outside it
// when the locals go out of scope.
void App::shut_down() {
  if (pool) pool->shut_down();
  {
    std::unique_lock guard(backend_guard_);
    loop_ended_ = true;
  }
  std::map<WindowId, std::shared_ptr<WindowImpl>> old_windows;
  std::map<std::type_index, std::shared_ptr<void>> old_state;
  std::vector<AppEventSink> old_sinks;
  {
    std::lock_guard lock(mutex);
    old_windows.swap(windows);
    old_state.swap(state);
    old_sinks.swap(sinks);
    for (auto& [id, window] : old_windows) window->destroyed = true;
  }
  // The registry is already empty here; this marks each window and releases its handlers, which
  // may hold the app.
  for (auto& [id, window] : old_windows) forget_window(*this, window);
  auto old_components = std::move(components);
  components.clear();
  command_handler = nullptr;
  setup_hook = nullptr;
  WebProcessEndHandler ended = std::move(web_process_end_handler);
  NetworkHandler network = std::move(network_handler);
}

// Components start before the setup hook; the hook is moved out so it runs at most once.
void App::on_ready() {
  auto self = shared_from_this();
  for (const auto& component : components) component->on_app_start(self);
  if (!setup_hook) return;
  SetupHook hook = std::move(setup_hook);
  setup_hook = nullptr;
  auto result = hook(self);
  if (result) return;
  // On failure the prefixed message goes to stderr and is kept for run_app to return as its error.
  std::string line = std::string(kSetupFailurePrefix) + result.error();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  {
    std::lock_guard lock(mutex);
    setup_failure = std::move(line);
  }
  // Set directly rather than through exit_with, so components get no on_exit and later exit_with
  // calls do nothing.
  exiting_ = true;
  backend_->quit();
}

NavigationDecision App::on_navigation(WindowId id, const Url& url, const NavigationInfo& info) {
  auto window = window_by_id(id);
  // An unknown window is denied; a known window without a handler is allowed.
  if (!window) return NavigationDecision::Deny;
  NavigationHandler handler = window->navigation_handler;
  return handler ? handler(url, info) : NavigationDecision::Allow;
}

NewWindowDecision App::on_new_window(WindowId id, const Url& url,
                                     const NewWindowFeatures& features) {
  auto window = window_by_id(id);
  // Unlike navigation, a new window is denied when no handler decides.
  if (!window) return NewWindowDecision::Deny;
  NewWindowHandler handler = window->new_window_handler;
  return handler ? handler(url, features) : NewWindowDecision::Deny;
}

void App::on_page_load(WindowId id, const Url& url, PageLoadStage stage) {
  auto window = window_by_id(id);
  if (!window) return;
  PageLoadHandler handler = window->page_load_handler;
  if (handler) handler(*window, url, stage);
}

bool App::on_window_event(WindowId id, WindowEventKind kind) {
  auto window = window_by_id(id);
  if (!window) return false;
  WindowEvent event(kind);
  // Copies: a handler may replace itself while it runs.
  if (WindowEventHandler handler = window->event_handler) handler(event);
  // Components see the event after the window's own handler, so they observe any veto it set.
  for (const auto& component : components) component->on_window_event(window, event);
  if (kind == WindowEventKind::Destroyed) forget_window(*this, window);
  // True only for a vetoed CloseRequested; close_window uses this to skip destroying the window.
  return kind == WindowEventKind::CloseRequested && event.close_vetoed();
}

void App::on_ipc_request(WindowId window, IpcRequestId request, IpcRequest ipc) {
  handle_ipc_request(*this, window, request, std::move(ipc));
}

void App::on_menu_item(std::string_view id) {
  // Sinks are copied under the lock and called outside it, so a sink may call add_app_event_sink
  // without deadlock; the same holds for the three handlers below.
  std::vector<AppEventSink> copy;
  {
    std::lock_guard lock(mutex);
    copy = sinks;
  }
  auto self = shared_from_this();
  for (const auto& sink : copy)
    if (sink.menu_item) sink.menu_item(self, id);
}

void App::on_icon_event(StatusIconId icon, const IconEvent& event) {
  std::vector<AppEventSink> copy;
  {
    std::lock_guard lock(mutex);
    copy = sinks;
  }
  auto self = shared_from_this();
  for (const auto& sink : copy)
    if (sink.icon) sink.icon(self, icon, event);
}

void App::on_links_opened(std::vector<std::string> links) {
  std::vector<AppEventSink> copy;
  {
    std::lock_guard lock(mutex);
    copy = sinks;
  }
  auto self = shared_from_this();
  for (const auto& sink : copy)
    if (sink.links) sink.links(self, links);
}

void App::on_notification_event(NotificationId id, NotificationEvent event) {
  std::vector<AppEventSink> copy;
  {
    std::lock_guard lock(mutex);
    copy = sinks;
  }
  auto self = shared_from_this();
  for (const auto& sink : copy)
    if (sink.notification) sink.notification(self, id, event);
}

// Exits with 0 unless exit_with already ran with another code.
void App::on_quit_requested() {
  exit_with(0);
}

void App::on_web_process_ended(WindowId id, WebProcessEnd reason) {
  auto window = window_by_id(id);
  if (!window) return;
  // A copy: the handler may replace itself while it runs.
  if (WebProcessEndHandler handler = web_process_end_handler) handler(window, reason);
}

bool App::on_load_failed(WindowId id, const Url& url, const LoadFailure& failure) {
  auto window = window_by_id(id);
  if (!window) return false;
  LoadFailureHandler handler = window->load_failure_handler;
  return handler && handler(*window, url, failure);
}

void App::on_network_changed(bool available) {
  if (NetworkHandler handler = network_handler) handler(available);
}

// ---------------------------------------------------------------------------------------
// Running

namespace {

// How many apps' loops run on this thread (run_app's callers).
thread_local int t_loops = 0;
// Counts nested run_app frames on this thread; the app-less require_main_thread reads the count.
struct LoopThread {
  LoopThread() { ++t_loops; }
  ~LoopThread() { --t_loops; }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
};

[[noreturn]] void off_main_thread(const char* function) {
  std::fprintf(stderr, "zorvane: %s called off the main thread\n", function);
  std::abort();
}

}  // namespace

namespace detail {

// Chosen at build time by ZORVANE_CHECK_THREADS.
bool main_thread_checked() {
#ifdef ZORVANE_CHECK_THREADS
  return true;
#else
  return false;
#endif
}

// Aborts only while the loop runs on another thread; a null app, or a call before or after the
// loop, passes.
void require_main_thread(const AppHandle& app, const char* function) {
  if (app && app->off_main_thread()) off_main_thread(function);
}

void require_main_thread(const WindowRef& window, const char* function) {
  if (window) require_main_thread(window->app(), function);
}

// Without an app, the test is only whether run_app is on this thread's stack.
void require_main_thread(const char* function) {
  if (t_loops == 0) off_main_thread(function);
}

}  // namespace detail

Result<int> run_app(AppBuilder builder, AppContext context, Backend& backend) {
  LoopThread loop_thread;
  // 256 bits: a page that cannot read the key cannot guess it either.
  std::string key = nimbra::random_hex(32);
  if (key.empty()) return Error{"no random bytes for the invoke key"};
  auto app = std::make_shared<App>(std::move(context), backend);
  AppBuilder::Impl& parts = *builder.impl_;
  // Core components come first, so they get every callback before the builder's own.
  app->components = core_components();
  app->components.insert(app->components.end(), parts.components.begin(), parts.components.end());
  app->command_handler = std::move(parts.command_handler);
  app->setup_hook = std::move(parts.setup_hook);
  app->invoke_key = std::move(key);

  auto origin = dev_hooks::local_origin();
  if (!origin) return Error{origin.error()};
  app->local_scheme = std::move(origin->scheme);
  app->local_host = std::move(origin->host);
  app->ipc_scheme = app->local_scheme + "-ipc";

  const std::string ipc_url = app->ipc_scheme + "://localhost/";
  if (app->context.page_api_bundles) {
    for (std::string_view bundle : *app->context.page_api_bundles) {
      std::string script(bundle);
      replace_all(script, kKeyPlaceholder, app->invoke_key);
      replace_all(script, kIpcUrlPlaceholder, ipc_url);
      app->page_scripts.push_back(std::move(script));
    }
  }
  app->pool = std::make_shared<TaskPool>(kMaxWorkers);

  BackendConfig config;
  config.identifier = app->context.app_settings.identifier;
  config.local_scheme = app->local_scheme;
  config.local_host = app->local_host;
  config.ipc_scheme = app->ipc_scheme;
  config.assets = app->context.asset_table;
  config.invoke_key = app->invoke_key;

  // run returns only when the loop ends; shut_down runs whether or not it succeeded.
  auto ran = backend.run(*app, config);
  app->shut_down();
  if (!ran) return Error{ran.error()};
  std::lock_guard lock(app->mutex);
  // A setup failure takes precedence over the exit code; with no code set the result is 0.
  if (app->setup_failure) return Error{*app->setup_failure};
  return app->exit_code.value_or(0);
}

void exit_app(const AppHandle& app, int code) {
  if (!app) return;
  // A weak reference, so a task that runs after the app is released does nothing.
  std::weak_ptr<App> weak = app;
  (void)post_to_main(app, [weak, code] {
    if (auto self = weak.lock()) self->exit_with(code);
  });
}

const AppContext& app_context(const AppHandle& app) {
  return app->context;
}

namespace detail {
bool manage_state_any(const AppHandle& app, std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(app->mutex);
  // The first value stored for a type stays; a later call returns false and leaves it unchanged.
  return app->state.emplace(type, std::move(value)).second;
}
std::shared_ptr<void> try_get_state_any(const AppHandle& app, std::type_index type) {
  std::lock_guard lock(app->mutex);
  auto it = app->state.find(type);
  return it == app->state.end() ? nullptr : it->second;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Windows

Result<WindowRef> open_window(const AppHandle& app, WindowOptions options) {
  if (!app) return Error{kLoopNotRunning};
  const bool on_main = app->on_main_thread();

  // Zero means no parent.
  WindowId parent = 0;
  if (options.parent) {
    // The parent must have a native window; from a worker the main thread is asked.
    auto checked = run_on_main(app, [window = options.parent]() -> Result<void> {
      auto native = native_window_of(window);
      if (!native) return Error{native.error()};
      return {};
    });
    if (!checked) return Error{checked.error()};
    parent = impl_of(options.parent)->id();
  }

  std::shared_ptr<WindowImpl> window;
  {
    // The label check and the insertion share one lock, so two threads cannot both take a label;
    // ids come from next_window_id in increasing order, so the map keeps creation order.
    std::lock_guard lock(app->mutex);
    for (const auto& [id, existing] : app->windows)
      if (existing->label() == options.label)
        return Error{"a window with label `" + options.label + "` already exists"};
    window = std::make_shared<WindowImpl>(options.label, app, app->next_window_id++);
    window->navigation_handler = std::move(options.navigation_handler);
    window->new_window_handler = std::move(options.new_window_handler);
    window->page_load_handler = std::move(options.page_load_handler);
    window->load_failure_handler = std::move(options.load_failure_handler);
    app->windows.emplace(window->id(), window);
  }
  WindowSpec spec = make_spec(*app, options, parent);

  // On the main thread the window is created now and a creation error is returned.
  if (on_main) {
    auto created = create_on_main(app, window, spec);
    if (!created) return Error{created.error()};
    return WindowRef(window);
  }
  // The label stays taken from now on; a failure of the creation itself is silent.
  std::weak_ptr<App> weak = app;
  // From another thread the result is an empty WindowRef even on success; the window is found
  // later by label. If posting fails the registry entry is removed at once.
  if (!post_to_main(app, [weak, window, spec = std::move(spec)] {
        if (auto self = weak.lock()) (void)create_on_main(self, window, spec);
      })) {
    forget_window(*app, window);
    return Error{kLoopNotRunning};
  }
  return WindowRef();
}

WindowRef find_window(const AppHandle& app, std::string_view label) {
  if (!app) return nullptr;
  return app->window_by_label(label);
}

Result<void> send_window_action(const WindowRef& window, WindowAction action) {
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  std::weak_ptr<App> weak = app;
  // Only whether posting succeeded is reported; a window gone by the time the task runs is
  // skipped.
  return post_to_main(app, [weak, impl, action] {
    if (auto self = weak.lock()) perform_action(*self, impl, action);
  });
}

Result<void> bring_window_forward(const WindowRef& window) {
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  std::weak_ptr<App> weak = app;
  return post_to_main(app, [weak, impl] {
    auto self = weak.lock();
    if (!self) return;
    if (auto id = live_id(*self, *impl)) self->backend().bring_forward(*id);
  });
}

Result<bool> query_window_maximized(const WindowRef& window) {
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  // Unlike the posted calls, this one yields the backend's answer, or window_gone when the window
  // is no longer live.
  return run_on_main(app, [app, impl]() -> Result<bool> {
    auto id = live_id(*app, *impl);
    if (!id) return window_gone(*impl);
    return app->backend().is_maximized(*id);
  });
}

void set_window_event_handler(const WindowRef& window, WindowEventHandler handler) {
  ZORVANE_MAIN_ONLY(window);
  if (auto impl = impl_of(window)) impl->event_handler = std::move(handler);
}

void veto_close(const WindowEvent& event) {
  ZORVANE_MAIN_ONLY();
  // Only a close request can be vetoed; other events ignore the call.
  if (event.kind() == WindowEventKind::CloseRequested) event.vetoed_ = true;
}

Result<void> run_page_script(const WindowRef& window, std::string script) {
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  {
    std::lock_guard lock(app->mutex);
    // An early refusal for a destroyed window; the posted task checks again, since the window may
    // go in between, and drops the script's result.
    if (impl->destroyed) return Error{"window `" + impl->label() + "` has no web view"};
  }
  std::weak_ptr<App> weak = app;
  return post_to_main(app, [weak, impl, script = std::move(script)] {
    auto self = weak.lock();
    if (!self) return;
    if (auto id = live_id(*self, *impl)) (void)self->backend().evaluate_script(*id, script);
  });
}

Result<void> set_page_zoom(const WindowRef& window, double factor) {
  ZORVANE_MAIN_ONLY(window);
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  auto id = live_id(*app, *impl);
  if (!id) return window_gone(*impl);
  // These main-thread calls fail with window_gone for a window that is not yet created or already
  // destroyed.
  return app->backend().set_zoom(*id, factor);
}

Result<void> load_window_url(const WindowRef& window, const WindowUrl& url) {
  ZORVANE_MAIN_ONLY(window);
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  auto id = live_id(*app, *impl);
  if (!id) return window_gone(*impl);
  return app->backend().load_url(*id, address_of(*app, url));
}

Result<void> load_window_html(const WindowRef& window, std::string html) {
  ZORVANE_MAIN_ONLY(window);
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return Error{kLoopNotRunning};
  auto id = live_id(*app, *impl);
  if (!id) return window_gone(*impl);
  return app->backend().load_html(*id, html);
}

void set_web_process_end_handler(const AppHandle& app, WebProcessEndHandler handler) {
  ZORVANE_MAIN_ONLY(app);
  if (app) app->web_process_end_handler = std::move(handler);
}

std::optional<Url> window_page_url(const WindowRef& window) {
  ZORVANE_MAIN_ONLY(window);
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return std::nullopt;
  auto id = live_id(*app, *impl);
  if (!id) return std::nullopt;
  auto url = nimbra::url::parse(app->backend().page_url(*id));
  if (!url) return std::nullopt;
  return *url;
}

void set_network_handler(const AppHandle& app, NetworkHandler handler) {
  ZORVANE_MAIN_ONLY(app);
  if (app) app->network_handler = std::move(handler);
}

Result<NativeWindow*> native_window_of(const WindowRef& window) {
  ZORVANE_MAIN_ONLY(window);
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  NativeWindow* native = nullptr;
  if (app) {
    if (auto id = live_id(*app, *impl)) native = app->backend().native_window(*id);
  }
  // The same error covers a null ref, a stopped app, a dead window and a backend without a native
  // window.
  if (!native) return Error{"view to be installed in window"};
  return native;
}

// ---------------------------------------------------------------------------------------
// Threads

Result<void> post_to_main(const AppHandle& app, std::function<void()> task) {
  if (!app) return Error{kLoopNotRunning};
  // The task is kept here too, so that a task the backend refuses is destroyed after the
  // guard is released (its destructor may post again).
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  // The shared guard is held across the post, so shut_down cannot mark the loop ended and the
  // backend go away midway.
  std::shared_lock guard(app->backend_guard_);
  if (app->loop_ended_ || !app->backend_->post([shared] { (*shared)(); }))
    return Error{kLoopNotRunning};
  return {};
}

Result<void> post_to_main(const AppHandle& app, std::chrono::milliseconds delay,
                          std::function<void()> task) {
  if (!app) return Error{kLoopNotRunning};
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  std::shared_lock guard(app->backend_guard_);
  // Same as the form above, with the task run after `delay` by the backend.
  if (app->loop_ended_ || !app->backend_->post_after(delay, [shared] { (*shared)(); }))
    return Error{kLoopNotRunning};
  return {};
}

bool is_main_thread(const AppHandle& app) {
  return app && app->on_main_thread();
}

// ---------------------------------------------------------------------------------------
// Internals for the shell's own files

Backend& backend_of(const AppHandle& app) {
  return app->backend();
}

std::optional<WindowId> window_id_of(const WindowRef& window) {
  auto impl = impl_of(window);
  AppHandle app = impl ? impl->app() : nullptr;
  if (!app) return std::nullopt;
  // nullopt while the window is not yet created or already destroyed.
  return live_id(*app, *impl);
}

std::vector<WindowRef> all_windows(const AppHandle& app) {
  std::vector<WindowRef> out;
  if (!app) return out;
  std::lock_guard lock(app->mutex);
  // A snapshot in id order; windows registered afterwards are not in it.
  for (const auto& [id, window] : app->windows) out.push_back(window);
  return out;
}

void add_app_event_sink(const AppHandle& app, AppEventSink sink) {
  std::lock_guard lock(app->mutex);
  // Sinks are appended; the event calls above see them from their next copy on.
  app->sinks.push_back(std::move(sink));
}

}  // namespace zorvane
