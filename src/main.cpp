// Start-up: decide the application address, assemble the program, build its context, and hand
// both to the event loop on the GTK backend.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/build_hosts.h"
#include "src/program.h"
#include "zorvane/gtk/gtk_backend.h"
#include "zorvane/zorvane.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  auto builder = nimbra::assemble_program(nimbra::build_hosts::app_address_from_env());
  auto context = nimbra::program_context();
  if (!context) stop(context.error());

  zorvane::gtk::GtkBackend backend(std::vector<std::string>(argv + 1, argv + argc));
  auto ran = zorvane::run_app(std::move(builder), std::move(*context), backend);
  if (!ran) {
    // A failed setup step has already been reported by the shell on its own line.
    if (ran.error().starts_with(zorvane::kSetupFailurePrefix)) std::exit(101);
    stop("error while running Nimbra: " + ran.error());
  }
  return *ran;
}
