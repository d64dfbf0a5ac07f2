// The shell's built-in command groups. Only the commands the program's pages use have
// handlers; any other name of a group answers false, and the bridge says "Command {} not
// found".
#include <atomic>

#include "zorvane/backend_internal.h"
#include "zorvane/component.h"
#include "zorvane/components/common.h"
#include "zorvane/events.h"

namespace zorvane {
namespace {

// A group with no commands of its own here (webview, path, menu, tray, image, resources).
class EmptyGroup final : public Component {
 public:
  explicit EmptyGroup(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

// Window actions act on the window named by `label`, or on the calling window.
class WindowGroup final : public Component {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(std::string_view command, CommandCall& call) override {
    static constexpr std::pair<std::string_view, WindowAction> kActions[] = {
        {"close", WindowAction::Close},           {"hide", WindowAction::Hide},
        {"maximize", WindowAction::Maximize},     {"minimize", WindowAction::Minimize},
        {"set_focus", WindowAction::Focus},       {"show", WindowAction::Show},
        {"unmaximize", WindowAction::Unmaximize},
    };
    for (const auto& [name, action] : kActions) {
      if (command != name) continue;
      auto window = target(call);
      if (!window) return resolve_command(call, std::move(window).take_error()), true;
      resolve_command(call, components::answer_of(send_window_action(*window, action)));
      return true;
    }
    if (command == "is_maximized" || command == "internal_toggle_maximize" ||
        command == "start_dragging") {
      auto window = target(call);
      if (!window) return resolve_command(call, std::move(window).take_error()), true;
      auto id = window_id_of(*window);
      if (!id) {
        resolve_command(call, nimbra::err("window `" + (*window)->label() + "` no longer exists"));
        return true;
      }
      Backend& backend = backend_of(call.app);
      if (command == "start_dragging") {
        resolve_command(call, components::answer_of(backend.start_dragging(*id)));
        return true;
      }
      auto maximized = backend.is_maximized(*id);
      if (!maximized) return resolve_command(call, std::move(maximized).take_error()), true;
      if (command == "is_maximized") {
        resolve_command(call, Json(*maximized));
      } else {
        resolve_command(
            call, components::answer_of(send_window_action(
                      *window, *maximized ? WindowAction::Unmaximize : WindowAction::Maximize)));
      }
      return true;
    }
    return false;
  }

 private:
  static Result<WindowRef> target(const CommandCall& call) {
    auto label = components::optional_text(call, "label");
    if (!label) return std::move(label).take_error();
    if (!*label) return inject_calling_window(call);
    if (auto window = find_window(call.app, **label)) return window;
    return nimbra::err("window `" + **label + "` not found");
  }
};

class AppGroup final : public Component {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(std::string_view command, CommandCall& call) override {
    const AppContext& context = app_context(call.app);
    const AppSettings& settings = context.app_settings;
    if (command == "name") {
      resolve_command(call, Json(settings.product_name.value_or(context.package_identity.name)));
    } else if (command == "version") {
      resolve_command(
          call, Json(settings.version.value_or(context.package_identity.version.to_string())));
    } else if (command == "identifier") {
      resolve_command(call, Json(settings.identifier));
    } else {
      return false;
    }
    return true;
  }
};

// Page listeners live in the page (window.__ZORVANE__.event); the shell delivers every event
// to every window whose page may call listen, so listen and unlisten only check and
// acknowledge.
class EventGroup final : public Component {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command != "listen" && command != "unlisten" && command != "emit") return false;
    auto event = read_command_arg<std::string>(call, "event");
    if (!event) return resolve_command(call, std::move(event).take_error()), true;
    if (!detail::valid_event_name(*event)) {
      resolve_command(call, nimbra::err("invalid event name `" + *event +
                                        "`: use letters, digits, '-', '/', ':' and '_'"));
      return true;
    }
    if (command == "listen") {
      // The page's own handler id when it sends one, else one of ours.
      auto handler = call.args.find("handler");
      resolve_command(call, handler != call.args.end() && handler->is_number_integer()
                                ? *handler
                                : Json(next_id_++));
    } else if (command == "unlisten") {
      resolve_command(call, Json());
    } else {
      // The bridge read the arguments no deeper than the JSON reader's limit, so the payload
      // can be written out (each level a call) safely.
      auto payload = call.args.find("payload");
      const Json none;
      resolve_command(call, components::answer_of(emit_event(
                                call.app, *event, payload == call.args.end() ? none : *payload)));
    }
    return true;
  }

 private:
  std::atomic<uint64_t> next_id_{1};
};

}  // namespace

std::vector<std::shared_ptr<Component>> core_components() {
  std::vector<std::shared_ptr<Component>> groups{
      std::make_shared<WindowGroup>(),
      std::make_shared<AppGroup>(),
      std::make_shared<EventGroup>(),
  };
  for (const char* name : {"webview", "path", "menu", "tray", "image", "resources"})
    groups.push_back(std::make_shared<EmptyGroup>(name));
  return groups;
}

}  // namespace zorvane
