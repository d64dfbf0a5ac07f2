/*
 * Performs the one-time setup in order: the mailto inbox state, the address check, the main window
 * with its handlers, then the Escape guard, the process-end, network and close handlers, the menu,
 * the status icon and the deep links. The recovery and offline objects are shared between the
 * window's own handlers and the app-level handlers. Each handler locks a weak app handle and does
 * nothing, or denies, once the application is gone. Any failing step returns its error, and the
 * steps after it are not run.
 */
#include "src/setup.h"

#include <memory>

#include "base/url.h"
#include "src/deeplink.h"
#include "src/escape_fullscreen.h"
#include "src/hosts.h"
#include "src/labels.h"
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
                                           std::string titlebar_script, std::string bridge_script,
                                           std::shared_ptr<WebProcessRecovery> recovery,
                                           std::shared_ptr<OfflineRecovery> offline) {
  // Taken from the scheme before `address` is moved into the options below.
  const bool plain_http = hosts::plain_http_allowed(address.scheme());
  // One record for the window's whole life: every copy of the navigation handler shares it, so the
  // repeat limit covers all of its calls.
  auto upgrades = std::make_shared<HttpsUpgrades>();
  zorvane::WindowOptions options;
  options.label = std::string(kMainLabel);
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
  options.navigation_handler = [weak, plain_http, upgrades](const zorvane::Url& url,
                                                            const zorvane::NavigationInfo& info) {
    auto app = weak.lock();
    // Once the application is gone, every navigation and new-window request is denied.
    return app ? on_main_navigation(app, url, info, plain_http, *upgrades)
               : zorvane::NavigationDecision::Deny;
  };
  options.new_window_handler = [weak](const zorvane::Url& url,
                                      const zorvane::NewWindowFeatures& features) {
    auto app = weak.lock();
    return app ? on_main_new_window(app, url, features) : zorvane::NewWindowDecision::Deny;
  };
  options.page_load_handler = [titlebar = std::move(titlebar_script), recovery, offline](
                                  zorvane::Window& window, const zorvane::Url& url,
                                  zorvane::PageLoadStage stage) {
    // Both hear every load: each page ends the other's.
    const bool crash_page = recovery && recovery->is_crash_page_load(url, stage);
    const bool offline_page = offline && offline->is_offline_page_load(url, stage);
    // A crash-page load returns before anything else, even when it also counts as an offline-page
    // load.
    if (crash_page) return;
    if (offline_page) return on_own_page_load(titlebar, window, stage);
    on_main_page_load(titlebar, window, url, stage);
  };
  // Without `offline`, no load-failure handler is set at all.
  if (offline) {
    options.load_failure_handler = [weak, offline](zorvane::Window&, const zorvane::Url& url,
                                                   const zorvane::LoadFailure& failure) {
      auto app = weak.lock();
      // False once the application is gone; otherwise whatever on_load_failed decides.
      return app && offline->on_load_failed(app, url, failure);
    };
  }
  return options;
}

Result<void> run_setup(const zorvane::AppHandle& app, std::string app_address,
                       std::string titlebar_script, std::string bridge_script) {
  (void)zorvane::manage_state(app, std::make_shared<MailtoInbox>());

  auto address = url::parse(app_address);
  if (!address) return err("Invalid NIMBRA_URL: " + address.error());

  // Built from the parsed address before that address is moved into the window options; the same
  // recovery and offline objects serve the window's handlers and the app-level handlers set below.
  auto recovery = std::make_shared<WebProcessRecovery>(*address);
  auto offline = std::make_shared<OfflineRecovery>();
  auto opened = zorvane::open_window(
      app, main_window_options(app, std::move(*address), std::move(titlebar_script),
                               std::move(bridge_script), recovery, offline));
  if (!opened) return std::move(opened).take_error();
  // The window is looked up by its label after opening, because the Escape guard and the close
  // handler need it.
  auto main = zorvane::find_window(app, kMainLabel);
  if (!main) return err("the main window was not created");

  if (auto guarded = escape_fullscreen::install(main); !guarded) return guarded;

  WeakApp weak = app;
  zorvane::set_web_process_end_handler(
      app, [weak, recovery](const zorvane::WindowRef& window, zorvane::WebProcessEnd reason) {
        if (auto app = weak.lock()) recovery->on_ended(app, window, reason);
      });
  zorvane::set_network_handler(app, [weak, offline](bool available) {
    if (auto app = weak.lock()) offline->on_network_changed(app, available);
  });
  zorvane::set_window_event_handler(main, [weak](const zorvane::WindowEvent& event) {
    if (auto app = weak.lock()) hide_on_close(app, event);
  });

  if (auto built = menu::init(app); !built) return built;
  if (auto built = tray::init_tray(app); !built) return built;

  zorvane::register_deep_link_listener(app, [weak](std::string_view payload) {
    if (auto app = weak.lock()) deeplink::on_deep_link_urls(app, payload);
  });
  // Both layers are checked: the lookup can fail, or succeed with no list. Of the launch addresses
  // only mailto ones are handled, and only after the deep-link listener is in place.
  auto launch = zorvane::get_launch_urls(app);
  if (launch && *launch) {
    for (const auto& url : **launch) {
      if (url.scheme() == "mailto") deeplink::handle_deep_link(app, url);
    }
  }
  return ok();
}

}  // namespace nimbra
