#pragma once
// The one-time setup step: the mailto inbox, the main window with its handlers, the Escape
// guard, the menu bar, the status icon and the deep links.
#include <memory>
#include <string>

#include "base/result.h"
#include "src/offline_recovery.h"
#include "src/web_process_recovery.h"
#include "zorvane/zorvane.h"

namespace nimbra {

// The main window on `address`, with the bridge as its document-start script and the main
// window's navigation, new-window and page-load handlers. With `recovery`, the crash page's
// loads do not reach the page-load handler; with `offline`, a load that fails on the network
// shows the offline page, whose loads are not the application's.
zorvane::WindowOptions main_window_options(const zorvane::AppHandle& app, zorvane::Url address,
                                           std::string titlebar_script, std::string bridge_script,
                                           std::shared_ptr<WebProcessRecovery> recovery = nullptr,
                                           std::shared_ptr<OfflineRecovery> offline = nullptr);

Result<void> run_setup(const zorvane::AppHandle& app, std::string app_address,
                       std::string titlebar_script, std::string bridge_script);

}  // namespace nimbra
