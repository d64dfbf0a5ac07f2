// The shell's built-in components. Only the commands the program's pages use have bodies;
// any other name answers false, and the bridge says "Command {} not found".
#include <atomic>

#include "zorvane/backend_internal.h"
#include "zorvane/command_args.h"
#include "zorvane/component.h"
#include "zorvane/events.h"

namespace zorvane {
namespace {

// A component with no commands of its own here (webview, path, menu, tray, image, resources).
class EmptyComponent final : public Component {
 public:
  explicit EmptyComponent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

// Window actions act on the window named by `label`, or on the calling window.
class WindowComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "window"; }

 private:
  CommandBody body_of(std::string_view command) override {
    static constexpr std::pair<std::string_view, WindowAction> kActions[] = {
        {"close", WindowAction::Close},           {"hide", WindowAction::Hide},
        {"maximize", WindowAction::Maximize},     {"minimize", WindowAction::Minimize},
        {"set_focus", WindowAction::Focus},       {"show", WindowAction::Show},
        {"unmaximize", WindowAction::Unmaximize},
    };
    for (const auto& [name, action] : kActions) {
      if (command == name)
        return [action = action](CommandCall& call) -> Reply {
          auto window = target(call);
          if (!window) return std::move(window).take_error();
          return null_or_error(send_window_action(*window, action));
        };
    }
    if (command == "is_maximized") return is_maximized;
    if (command == "internal_toggle_maximize") return toggle_maximize;
    if (command == "start_dragging") return start_dragging;
    return nullptr;
  }

  static Result<WindowRef> target(const CommandCall& call) {
    auto label = read_optional_command_arg<std::string>(call, "label");
    if (!label) return std::move(label).take_error();
    if (!*label) return inject_calling_window(call);
    if (auto window = find_window(call.app, **label)) return window;
    return nimbra::err("window `" + **label + "` not found");
  }

  struct LiveTarget {
    WindowRef window;
    WindowId id;
  };
  // The target and its backend id; a failure once the window is gone.
  static Result<LiveTarget> live_target(const CommandCall& call) {
    auto window = target(call);
    if (!window) return std::move(window).take_error();
    auto id = window_id_of(*window);
    if (!id) return nimbra::err("window `" + (*window)->label() + "` no longer exists");
    return LiveTarget{*window, *id};
  }

  static Reply is_maximized(CommandCall& call) {
    auto live = live_target(call);
    if (!live) return std::move(live).take_error();
    auto maximized = backend_of(call.app).is_maximized(live->id);
    if (!maximized) return std::move(maximized).take_error();
    return Json(*maximized);
  }

  static Reply toggle_maximize(CommandCall& call) {
    auto live = live_target(call);
    if (!live) return std::move(live).take_error();
    auto maximized = backend_of(call.app).is_maximized(live->id);
    if (!maximized) return std::move(maximized).take_error();
    return null_or_error(send_window_action(
        live->window, *maximized ? WindowAction::Unmaximize : WindowAction::Maximize));
  }

  static Reply start_dragging(CommandCall& call) {
    auto live = live_target(call);
    if (!live) return std::move(live).take_error();
    return null_or_error(backend_of(call.app).start_dragging(live->id));
  }
};

class AppComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "app"; }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command == "name")
      return [](CommandCall& call) -> Reply {
        const AppContext& context = app_context(call.app);
        return Json(context.app_settings.product_name.value_or(context.package_identity.name));
      };
    if (command == "version")
      return [](CommandCall& call) -> Reply {
        const AppContext& context = app_context(call.app);
        return Json(
            context.app_settings.version.value_or(context.package_identity.version.to_string()));
      };
    if (command == "identifier")
      return [](CommandCall& call) -> Reply {
        return Json(app_context(call.app).app_settings.identifier);
      };
    return nullptr;
  }
};

// Page listeners live in the page (window.__ZORVANE__.event); the shell delivers every event
// to every window whose page may call listen, so listen and unlisten only check and
// acknowledge.
class EventComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "event"; }

 private:
  enum class Kind { Listen, Unlisten, Emit };

  CommandBody body_of(std::string_view command) override {
    static constexpr std::pair<std::string_view, Kind> kKinds[] = {
        {"listen", Kind::Listen}, {"unlisten", Kind::Unlisten}, {"emit", Kind::Emit}};
    for (const auto& [name, kind] : kKinds)
      if (command == name)
        return [this, kind = kind](CommandCall& call) { return answer(kind, call); };
    return nullptr;
  }

  Reply answer(Kind kind, CommandCall& call) {
    auto event = read_command_arg<std::string>(call, "event");
    if (!event) return std::move(event).take_error();
    if (!detail::valid_event_name(*event))
      return nimbra::err("invalid event name `" + *event +
                         "`: use letters, digits, '-', '/', ':' and '_'");
    switch (kind) {
      case Kind::Listen: {
        // The page's own handler id when it sends one, else one of ours.
        auto handler = call.args.find("handler");
        return handler != call.args.end() && handler->is_number_integer() ? *handler
                                                                          : Json(next_id_++);
      }
      case Kind::Unlisten:
        return Json();
      case Kind::Emit:
        break;
    }
    // The bridge read the arguments no deeper than the JSON reader's limit, so the payload
    // can be written out (each level a call) safely.
    auto payload = call.args.find("payload");
    const Json none;
    return null_or_error(
        emit_event(call.app, *event, payload == call.args.end() ? none : *payload));
  }

  std::atomic<uint64_t> next_id_{1};
};

}  // namespace

std::vector<std::shared_ptr<Component>> core_components() {
  std::vector<std::shared_ptr<Component>> components{
      std::make_shared<WindowComponent>(),
      std::make_shared<AppComponent>(),
      std::make_shared<EventComponent>(),
  };
  for (const char* name : {"webview", "path", "menu", "tray", "image", "resources"})
    components.push_back(std::make_shared<EmptyComponent>(name));
  return components;
}

}  // namespace zorvane
