// Start-up: decide the application address, assemble the shell with its components, the
// command dispatcher and the setup step, build the context on a thread with a large stack,
// and hand everything to the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "src/build_hosts.h"
#include "src/dispatch_command.h"
#include "src/page-scripts/page_scripts.h"
#include "src/setup.h"
#include "zorvane/components/components.h"
#include "zorvane/gtk/gtk_backend.h"
#include "zorvane/zorvane.h"

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<nimbra::config::EmbeddedAssetTable> assets;
  std::optional<zorvane::AppContext> context;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "nimbra-context");
  try {
    auto built = nimbra::config::build_app_context(std::move(*job->assets));
    if (built) job->context = std::move(*built);
  } catch (...) {
    // Leaves no context: start-up reports the failure.
  }
  return nullptr;
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  std::string app_address = nimbra::build_hosts::app_address_from_env();
  std::string bridge(nimbra::page_scripts::bridge);
  std::string titlebar(nimbra::page_scripts::titlebar);

  auto builder = zorvane::create_app_builder();
  builder.register_component(zorvane::window_state_component(zorvane::WindowStateSettings{}))
      .register_component(zorvane::notification_component())
      .register_component(zorvane::opener_component())
      .register_component(zorvane::dialog_component())
      .register_component(zorvane::deep_link_component());
  builder.set_command_handler(nimbra::dispatch_command);
  builder.set_setup_hook([address = std::move(app_address), titlebar = std::move(titlebar),
                          bridge = std::move(bridge)](const zorvane::AppHandle& app) mutable {
    return nimbra::run_setup(app, std::move(address), std::move(titlebar), std::move(bridge));
  });

  ContextJob job;
  job.assets.emplace(nimbra::config::make_embedded_asset_table());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  }
  pthread_join(thread, nullptr);
  if (!job.context) stop("main: failed to create the generated application context");

  zorvane::gtk::GtkBackend backend(std::vector<std::string>(argv + 1, argv + argc));
  auto ran = zorvane::run_app(std::move(builder), std::move(*job.context), backend);
  if (!ran) {
    // A failed setup step has already been reported by the shell on its own line.
    if (ran.error().starts_with(zorvane::kSetupFailurePrefix)) std::exit(101);
    stop("error while running Nimbra: " + ran.error());
  }
  return *ran;
}
