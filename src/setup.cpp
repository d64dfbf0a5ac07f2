#include "src/setup.h"

#include <memory>

#include "base/url.h"
#include "src/deeplink.h"
#include "src/escape_fullscreen.h"
#include "src/menu.h"
#include "src/policies.h"
#include "src/tray.h"

namespace nimbra {

namespace {

// Handlers that live in the application's own windows and lists hold it weakly, so that the
// application and its windows do not keep each other alive.
using WeakApp = std::weak_ptr<zorvane::App>;

}  // namespace

zorvane::WindowOptions main_window_options(const zorvane::AppHandle& app, zorvane::Url address,
                                           std::string titlebar_script, std::string bridge_script) {
  zorvane::WindowOptions options;
  options.label = "main";
  options.url = zorvane::WebUrl{std::move(address)};
  options.title = "Nimbra";
  options.inner_size = zorvane::Size{1280, 800};
  options.min_inner_size = zorvane::Size{800, 600};
  options.initialization_script = std::move(bridge_script);
  options.drag_drop_enabled = false;
  options.title_bar_style = zorvane::TitleBarStyle::Overlay;
  options.hidden_title = true;
  options.traffic_light_position = zorvane::Position{15, 18};
  WeakApp weak = app;
  options.navigation_handler = [weak](const zorvane::Url& url,
                                      const zorvane::NavigationInfo& info) {
    auto app = weak.lock();
    return app ? on_main_navigation(app, url, info) : zorvane::NavigationDecision::Deny;
  };
  options.new_window_handler = [weak](const zorvane::Url& url,
                                      const zorvane::NewWindowFeatures& features) {
    auto app = weak.lock();
    return app ? on_main_new_window(app, url, features) : zorvane::NewWindowDecision::Deny;
  };
  options.page_load_handler = [titlebar = std::move(titlebar_script)](
                                  zorvane::Window& window, const zorvane::Url& url,
                                  zorvane::PageLoadStage stage) {
    on_main_page_load(titlebar, window, url, stage);
  };
  return options;
}

Result<void> run_setup(const zorvane::AppHandle& app, std::string app_address,
                       std::string titlebar_script, std::string bridge_script) {
  (void)zorvane::manage_state(app, std::make_shared<MailtoInbox>());

  auto address = url::parse(app_address);
  if (!address) return err("Invalid NIMBRA_URL: " + address.error());

  auto opened = zorvane::open_window(
      app, main_window_options(app, std::move(*address), std::move(titlebar_script),
                               std::move(bridge_script)));
  if (!opened) return std::move(opened).take_error();
  auto main = zorvane::find_window(app, "main");
  if (!main) return err("the main window was not created");

  if (auto guarded = escape_fullscreen::install(main); !guarded) return guarded;

  WeakApp weak = app;
  zorvane::set_window_event_handler(main, [weak](const zorvane::WindowEvent& event) {
    if (auto app = weak.lock()) hide_on_close(app, event);
  });

  if (auto built = menu::init(app); !built) return built;
  if (auto built = tray::init_tray(app); !built) return built;

  zorvane::register_deep_link_listener(app, [weak](std::string_view payload) {
    if (auto app = weak.lock()) deeplink::on_deep_link_urls(app, payload);
  });
  auto launch = zorvane::get_launch_urls(app);
  if (launch && *launch) {
    for (const auto& url : **launch) {
      if (url.scheme() == "mailto") deeplink::handle_deep_link(app, url);
    }
  }
  return ok();
}

}  // namespace nimbra
