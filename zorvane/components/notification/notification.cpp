// Notifications: shown by the platform's notification service. Desktop notifications here
// need no permission, so the permission commands always answer "granted".
#include "zorvane/backend_internal.h"
#include "zorvane/components/common.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

class NotificationComponent final : public Component {
 public:
  std::string_view name() const override { return "notification"; }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "is_permission_granted") {
      resolve_command(call, Json(true));
    } else if (command == "request_permission" || command == "permission_state") {
      resolve_command(call, Json("granted"));
    } else if (command == "notify") {
      notify(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  static void notify(CommandCall& call) {
    auto options = call.args.find("options");
    if (options == call.args.end() || !options->is_object()) {
      resolve_command(call, nimbra::err("invalid args `options` for command `notify`: "
                                        "command notify missing required key options"));
      return;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = options->find(key);
      if (it == options->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto title = text("title");
    if (!title) {
      resolve_command(call, nimbra::err("a notification needs a title"));
      return;
    }
    auto body = text("body");
    AppHandle app = call.app;
    auto show = [app, title = *title, body] { backend_of(app).show_notification(title, body); };
    if (is_main_thread(app)) {
      show();
      resolve_command(call, Json());
    } else {
      resolve_command(call, components::answer_of(post_to_main_thread(app, show)));
    }
  }
};

}  // namespace

std::shared_ptr<Component> notification_component() {
  return std::make_shared<NotificationComponent>();
}

}  // namespace zorvane
