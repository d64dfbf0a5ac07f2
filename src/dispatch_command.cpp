/*
 * Maps a command name to its body through a fixed table and starts that body on a worker, whose
 * reply answers the call later. The table is scanned in order with exact string comparison, and
 * command_names reads the same table, so the two lists cannot disagree.
 */
#include "src/dispatch_command.h"

#include <array>
#include <string_view>
#include <utility>

#include "src/commands.h"
#include "src/watch_folder.h"
#include "zorvane/reply.h"

namespace nimbra {

namespace {

struct Command {
  std::string_view name;
  zorvane::Reply (*body)(zorvane::CommandCall&);
};

// This order is the order command_names reports; names must stay unique, since the first match
// wins.
constexpr std::array<Command, 15> kCommands = {{
    {"print_pdf", commands::print_pdf},
    {"window_close", commands::window_close},
    {"open_external", commands::open_external},
    {"set_badge_count", commands::set_badge_count},
    {"window_minimize", commands::window_minimize},
    {"window_maximize", commands::window_maximize},
    {"read_watch_file", watch_folder::read_watch_file},
    {"open_oauth_window", commands::open_oauth_window},
    {"save_to_downloads", commands::save_to_downloads},
    {"pick_watch_folder", watch_folder::pick_watch_folder},
    {"scan_watch_folder", watch_folder::scan_watch_folder},
    {"clear_watch_folder", watch_folder::clear_watch_folder},
    {"watch_folder_status", watch_folder::watch_folder_status},
    {"set_default_mail_app", commands::set_default_mail_app},
    {"default_mail_app_status", commands::default_mail_app_status},
}};

}  // namespace

bool dispatch_command(zorvane::CommandCall& call) {
  for (const Command& command : kCommands) {
    if (call.name == command.name) {
      (void)zorvane::run_on_worker(call, command.body);  // Deferred: the worker answers
      return true;
    }
  }
  return false;
}

// The views point into string literals, so they stay valid for the program's whole life.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : kCommands) names.push_back(command.name);
  return names;
}

}  // namespace nimbra
