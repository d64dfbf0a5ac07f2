// Notifications: shown by the platform's notification service. Desktop notifications here
// need no permission, so the permission commands always answer "granted".
#include "zorvane/backend_internal.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

class NotificationComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "notification"; }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command == "is_permission_granted") return [](CommandCall&) -> Reply { return Json(true); };
    if (command == "request_permission" || command == "permission_state")
      return [](CommandCall&) -> Reply { return Json("granted"); };
    if (command == "notify") return notify;
    return nullptr;
  }

  static Reply notify(CommandCall& call) {
    auto options = call.args.find("options");
    if (options == call.args.end() || !options->is_object()) {
      return nimbra::err(
          "invalid args `options` for command `notify`: "
          "command notify missing required key options");
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = options->find(key);
      if (it == options->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto title = text("title");
    if (!title) return nimbra::err("a notification needs a title");
    auto body = text("body");
    AppHandle app = call.app;
    auto show = [app, title = *title, body] { backend_of(app).show_notification(title, body); };
    if (!is_main_thread(app)) return null_or_error(post_to_main_thread(app, show));
    show();
    return Json();
  }
};

}  // namespace

std::shared_ptr<Component> notification_component() {
  return std::make_shared<NotificationComponent>();
}

}  // namespace zorvane
