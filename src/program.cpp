/*
 * Assembles the program's app builder and builds the generated application context. The builder
 * gets five shell components, the command dispatcher and a setup hook that hands the address and
 * the two page scripts to run_setup. The context is built on a separate thread with an 8 MiB stack
 * while the caller waits on the join, so the job it fills lives on the caller's stack throughout.
 */
#include "src/program.h"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <utility>

#include "config/app_context.h"
#include "src/dispatch_command.h"
#include "src/setup.h"
#include "zorvane/components/components.h"

namespace nimbra {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// Shared by the caller and the build thread: the assets go in before the thread starts, and the
// context is read only after the join; an empty context means the build failed or threw.
struct ContextJob {
  std::optional<config::EmbeddedAssetTable> assets;
  std::optional<zorvane::AppContext> context;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "nimbra-context");
  // No exception may leave the thread function, so any one is caught here and the context stays
  // empty.
  try {
    auto built = config::build_app_context(std::move(*job->assets));
    if (built) job->context = std::move(*built);
  } catch (...) {
    // Leaves no context: start-up reports the failure.
  }
  return nullptr;
}

}  // namespace

zorvane::AppBuilder assemble_program(std::string app_address, std::string titlebar_script,
                                     std::string bridge_script) {
  auto builder = zorvane::create_app_builder();
  builder.register_component(zorvane::window_state_component(zorvane::WindowStateSettings{}))
      .register_component(zorvane::notification_component())
      .register_component(zorvane::opener_component())
      .register_component(zorvane::dialog_component())
      .register_component(zorvane::deep_link_component());
  builder.set_command_handler(dispatch_command);
  builder.set_setup_hook(
      [address = std::move(app_address), titlebar = std::move(titlebar_script),
       bridge = std::move(bridge_script)](const zorvane::AppHandle& app) mutable {
        return run_setup(app, std::move(address), std::move(titlebar), std::move(bridge));
      });
  return builder;
}

Result<zorvane::AppContext> program_context() {
  ContextJob job;
  job.assets.emplace(config::make_embedded_asset_table());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (started != 0)
    return err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  pthread_join(thread, nullptr);
  if (!job.context) return err("main: failed to create the generated application context");
  return std::move(*job.context);
}

}  // namespace nimbra
