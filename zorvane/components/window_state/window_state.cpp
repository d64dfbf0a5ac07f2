// The window-state component: remembers every window's size, position, maximised, visible,
// decorated and full-screen state in one file of the configuration folder. A window gets its
// stored state back when it opens; changes are written after a short quiet time, and once more
// at exit. Writes go through write_file_atomically, so a crash never leaves half a file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/posix_file.h"
#include "zorvane/backend_internal.h"
#include "zorvane/command_args.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

using Clock = std::chrono::steady_clock;
// Moves and resizes come in bursts; the file is written once the burst is over.
constexpr auto kQuietTime = std::chrono::milliseconds(400);

// The stored file may have been edited or damaged: a size or position beyond any screen (or
// not a number at all) is not applied, and the window keeps its own. GTK would take such a
// value only after a cast to int, which is undefined out of range.
constexpr double kMaxCoordinate = 1 << 20;

bool usable_size(double width, double height) {
  return width >= 1 && height >= 1 && width <= kMaxCoordinate && height <= kMaxCoordinate;
}

bool usable_position(double x, double y) {
  return std::abs(x) <= kMaxCoordinate && std::abs(y) <= kMaxCoordinate;
}

bool contains(const std::vector<std::string>& list, const std::string& label) {
  return std::find(list.begin(), list.end(), label) != list.end();
}

// The stored states and the thread that writes them. Shared with that thread, so that the
// component's end and the thread's end need no order.
class Store {
 public:
  ~Store() { stop(); }

  void load(std::filesystem::path file) {
    // Read before any window opens: a pipe, a device or a huge file in the file's place must
    // not hold up the start. Such a file counts as a damaged one, and no state is restored.
    auto text = nimbra::posix_file::read_small_file(file, nimbra::posix_file::kMaxSettingFileBytes);
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    states_ = text ? parse_window_state(*text) : WindowStateMap{};
  }

  std::optional<WindowStateRecord> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(key);
    if (it == states_.end()) return std::nullopt;
    return it->second;
  }

  // Records what the window shows now. Size and position are kept from before while the
  // window is maximised or full screen, so that they are the ones to return to. A desktop
  // that never tells a window where it is (Wayland) gives no position: the one from before
  // stays, for a desktop that does.
  void update(const std::string& key, const WindowGeometry& g) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = states_.try_emplace(key);
    WindowStateRecord& r = it->second;
    if (fresh || (!g.maximized && !g.fullscreen)) {
      r.width = g.inner_size.width;
      r.height = g.inner_size.height;
      if (std::isfinite(g.position.x) && std::isfinite(g.position.y)) {
        r.x = g.position.x;
        r.y = g.position.y;
      }
    }
    r.maximized = g.maximized;
    r.visible = g.visible;
    r.decorated = g.decorated;
    r.fullscreen = g.fullscreen;
  }

  // A write after the quiet time (restarted by every change).
  void schedule() {
    std::lock_guard lock(mutex_);
    if (!file_ || stopping_) return;
    due_ = Clock::now() + kQuietTime;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

  Result<void> write_now() {
    std::string text;
    std::filesystem::path file;
    {
      std::lock_guard lock(mutex_);
      if (!file_) return nimbra::err("the configuration folder is not known");
      due_.reset();
      text = serialize_window_state(states_);
      file = *file_;
    }
    std::lock_guard write_lock(write_mutex_);
    return write_file_atomically(file, text);
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
  }

  const std::filesystem::path* file() const { return file_ ? &*file_ : nullptr; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!due_) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < *due_) {
        wake_.wait_until(lock, *due_);
        continue;
      }
      lock.unlock();
      (void)write_now();  // a failed write keeps the old file; the next change retries
      lock.lock();
    }
    // A write still due when the component stops is done now rather than lost.
    if (due_) {
      lock.unlock();
      (void)write_now();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::filesystem::path> file_;
  WindowStateMap states_;
  std::optional<Clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
  std::mutex write_mutex_;  // one write at a time
};

class WindowStateComponent final : public CommandComponent {
 public:
  explicit WindowStateComponent(WindowStateSettings settings) : settings_(std::move(settings)) {}

  std::string_view name() const override { return "window-state"; }

  void on_app_start(const AppHandle& app) override {
    if (auto folder = app_config_folder(app)) store_->load(*folder / filename());
  }

  void on_window_created(const WindowRef& window) override {
    if (!tracked(window)) return;
    if (contains(settings_.skip_initial_state, window->label())) return;
    (void)restore(window, settings_.flags);
  }

  void on_window_event(const WindowRef& window, const WindowEvent& event) override {
    if (!tracked(window)) return;
    switch (event.kind()) {
      case WindowEventKind::Resized:
      case WindowEventKind::Moved:
      case WindowEventKind::Focused:
      case WindowEventKind::Unfocused:
      case WindowEventKind::CloseRequested:
        if (capture(window)) store_->schedule();
        break;
      default:
        break;
    }
  }

  void on_exit(const AppHandle& app) override {
    for (const auto& window : all_windows(app))
      if (tracked(window)) capture(window);
    if (store_->file()) (void)store_->write_now();
    store_->stop();
  }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command == "filename") return [this](CommandCall&) -> Reply { return Json(filename()); };
    if (command == "save_window_state")
      return [this](CommandCall& call) {
        for (const auto& window : all_windows(call.app))
          if (tracked(window)) capture(window);
        return null_or_error(store_->write_now());
      };
    if (command == "restore_state")
      return [this](CommandCall& call) { return restore_command(call); };
    return nullptr;
  }

  std::string filename() const {
    return settings_.filename.value_or(std::string(kDefaultWindowStateFile));
  }
  std::string key_of(const std::string& label) const {
    return settings_.map_label ? settings_.map_label(label) : label;
  }
  bool tracked(const WindowRef& window) const {
    return window && !contains(settings_.denylist, window->label());
  }

  bool capture(const WindowRef& window) {
    auto id = window_id_of(window);
    if (!id) return false;
    AppHandle app = window->app();
    if (!app) return false;
    auto geometry = backend_of(app).window_geometry(*id);
    if (!geometry) return false;
    store_->update(key_of(window->label()), *geometry);
    return true;
  }

  Result<void> restore(const WindowRef& window, uint32_t flags) {
    auto stored = store_->get(key_of(window->label()));
    if (!stored) return {};
    auto id = window_id_of(window);
    AppHandle app = window->app();
    if (!id || !app) return nimbra::err("window `" + window->label() + "` no longer exists");
    Backend& backend = backend_of(app);
    WindowGeometry g = backend.window_geometry(*id).value_or(WindowGeometry{});
    if ((flags & kStateSize) && usable_size(stored->width, stored->height))
      g.inner_size = {stored->width, stored->height};
    if ((flags & kStatePosition) && usable_position(stored->x, stored->y))
      g.position = {stored->x, stored->y};
    if (flags & kStateMaximized) g.maximized = stored->maximized;
    // A window that was visible is shown again; one that was hidden is not hidden by a
    // restore, or a program whose main window was hidden at exit would start invisible.
    if (flags & kStateVisible) g.visible = g.visible || stored->visible;
    if (flags & kStateDecorations) g.decorated = stored->decorated;
    if (flags & kStateFullscreen) g.fullscreen = stored->fullscreen;
    return backend.apply_window_geometry(*id, g);
  }

  Reply restore_command(const CommandCall& call) {
    uint32_t flags = settings_.flags;
    auto given = read_optional_command_arg<int32_t>(call, "flags");
    if (!given) return std::move(given).take_error();
    if (*given) flags = static_cast<uint32_t>(**given) & kStateAll;
    auto label = read_optional_command_arg<std::string>(call, "label");
    if (!label) return std::move(label).take_error();
    WindowRef window;
    if (*label) {
      window = find_window(call.app, **label);
      if (!window) return nimbra::err("window `" + **label + "` not found");
    } else {
      auto calling = inject_calling_window(call);
      if (!calling) return std::move(calling).take_error();
      window = *calling;
    }
    if (!tracked(window)) return Json();
    return null_or_error(restore(window, flags));
  }

  WindowStateSettings settings_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace

std::shared_ptr<Component> window_state_component(WindowStateSettings settings) {
  return std::make_shared<WindowStateComponent>(std::move(settings));
}

}  // namespace zorvane
