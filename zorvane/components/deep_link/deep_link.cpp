// The deep-link component: links handed over by a second instance become the event
// "deep-link://new-url" with the JSON array of their texts, parsed first so that listeners
// get only links (the URL parser's serialisation); get_current answers the last delivery.
#include <mutex>

#include "zorvane/backend_internal.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

std::vector<std::string> parsed_links(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts)
    if (auto url = nimbra::url::parse(text)) out.push_back(url->href());
  return out;
}

struct Current {
  std::mutex mutex;
  std::optional<std::vector<std::string>> links;
};

class DeepLinkComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "deep-link"; }

  void on_app_start(const AppHandle& app) override {
    {
      std::vector<std::string> launch = parsed_links(backend_of(app).launch_links());
      std::lock_guard lock(current_->mutex);
      if (!launch.empty()) current_->links = std::move(launch);
    }
    add_app_event_sink(
        app, AppEventSink{.links = [current = current_](const AppHandle& a,
                                                        const std::vector<std::string>& texts) {
          std::vector<std::string> links = parsed_links(texts);
          if (links.empty()) return;
          {
            std::lock_guard lock(current->mutex);
            current->links = links;
          }
          (void)emit_event(a, kDeepLinkEvent, Json(links));
        }});
  }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command != "get_current") return nullptr;
    return [current = current_](CommandCall&) -> Reply {
      std::lock_guard lock(current->mutex);
      return current->links ? Json(*current->links) : Json();
    };
  }

  std::shared_ptr<Current> current_ = std::make_shared<Current>();
};

}  // namespace

std::shared_ptr<Component> deep_link_component() {
  return std::make_shared<DeepLinkComponent>();
}

}  // namespace zorvane
