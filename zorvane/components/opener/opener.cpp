// The opener component: the page may hand web, mail and phone addresses to the system's
// opener, nothing else (no files, no custom schemes that could start other programs).
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

constexpr const char* kRefused = "Only http, https, mailto and tel addresses can be opened";

class OpenerComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "shell"; }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command != "open") return nullptr;
    // The opener waits for xdg-open: off the main thread.
    return [](CommandCall& call) { return run_on_worker(call, open_address); };
  }

  static Reply open_address(CommandCall& call) {
    auto path = read_command_arg<std::string>(call, "path");
    if (!path) return std::move(path).take_error();
    auto url = nimbra::url::parse(*path);
    if (!url) return nimbra::err(kRefused);
    std::string_view scheme = url->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
      return nimbra::err(kRefused);
    // The parser's serialisation: what is opened is exactly what was checked.
    return null_or_error(open_with_system(call.app, url->href()));
  }
};

}  // namespace

std::shared_ptr<Component> opener_component() {
  return std::make_shared<OpenerComponent>();
}

}  // namespace zorvane
