#include "src/dispatch_command.h"

#include <array>
#include <string_view>
#include <utility>

#include "src/commands.h"
#include "src/watch_folder.h"

namespace nimbra {

namespace {

struct Command {
  std::string_view name;
  Reply (*body)(zorvane::CommandCall&);
};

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

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void Reply::answer(zorvane::CommandCall& call) && {
  std::visit(
      Overloaded{
          [&](Json& value) { zorvane::resolve_command(call, std::move(value)); },
          [&](JsonText& json) { zorvane::resolve_command_json_text(call, std::move(json.text)); },
          [](Deferred&) {},
          [&](Error& error) { zorvane::resolve_command(call, std::move(error)); },
      },
      v_);
}

Reply null_or_error(Result<void> done) {
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

void spawn_command_body(zorvane::CommandCall call, CommandBody body) {
  zorvane::spawn_command_task(std::move(call), [body = std::move(body)](zorvane::CommandCall call) {
    body(call).answer(call);
  });
}

Later::Later(zorvane::CommandCall& call)
    : call_(std::make_shared<zorvane::CommandCall>(std::move(call))) {}

void Later::answer(Reply reply) const {
  std::move(reply).answer(*call_);
}

void Later::answer_on_worker(CommandBody body) const {
  spawn_command_body(std::move(*call_), std::move(body));
}

bool dispatch_command(zorvane::CommandCall& call) {
  for (const Command& command : kCommands) {
    if (call.name == command.name) {
      spawn_command_body(std::move(call), command.body);
      return true;
    }
  }
  return false;
}

}  // namespace nimbra
