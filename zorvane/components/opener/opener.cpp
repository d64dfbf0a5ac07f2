// The opener component: the page may hand web, mail and phone addresses to the system's
// opener, nothing else (no files, no custom schemes that could start other programs).
#include "zorvane/components/common.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

constexpr const char* kRefused = "Only http, https, mailto and tel addresses can be opened";

class OpenerComponent final : public Component {
 public:
  std::string_view name() const override { return "shell"; }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command != "open") return false;
    // The opener waits for xdg-open: off the main thread.
    spawn_command_task(std::move(call), [](CommandCall call) {
      auto path = read_command_arg<std::string>(call, "path");
      if (!path) return resolve_command(call, std::move(path).take_error());
      auto url = nimbra::url::parse(*path);
      if (!url) return resolve_command(call, nimbra::err(kRefused));
      std::string_view scheme = url->scheme();
      if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
        return resolve_command(call, nimbra::err(kRefused));
      // The parser's serialisation: what is opened is exactly what was checked.
      resolve_command(call, components::answer_of(open_with_system(call.app, url->href())));
    });
    return true;
  }
};

}  // namespace

std::shared_ptr<Component> opener_component() {
  return std::make_shared<OpenerComponent>();
}

}  // namespace zorvane
