// The dialog component: the native folder picker and save panel behind pick_folder_dialog and
// save_file_dialog, and the page commands over them.
#include "zorvane/command_args.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

Json choice_json(const std::optional<FilePath>& choice) {
  if (!choice) return Json();
  if (const auto* path = std::get_if<std::filesystem::path>(&*choice)) return Json(path->string());
  return Json(std::get<Url>(*choice).href());
}

Reply answer(Result<std::optional<FilePath>> chosen) {
  if (!chosen) return std::move(chosen).take_error();
  return choice_json(*chosen);
}

// The "options" object of a call; one without members when absent or null. Each command
// reads the members it uses before its dialog opens: one of another type refuses the call.
Result<ArgObject> options_of(const CommandCall& call) {
  auto options = read_optional_command_arg<ArgObject>(call, "options");
  if (!options) return std::move(options).take_error();
  return options->value_or(ArgObject());
}

std::optional<std::filesystem::path> path_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

class DialogComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "dialog"; }

 private:
  // The dialogs wait for the user: off the main thread.
  CommandBody body_of(std::string_view command) override {
    if (command == "open")
      return [](CommandCall& call) { return run_on_worker(call, pick_folder); };
    if (command == "save") return [](CommandCall& call) { return run_on_worker(call, save_file); };
    // message, ask and confirm have no native dialog here.
    return nullptr;
  }

  static Reply pick_folder(CommandCall& call) {
    auto options = options_of(call);
    if (!options) return std::move(options).take_error();
    auto directory = options->member<bool>("directory");
    if (!directory) return std::move(directory).take_error();
    auto title = options->member<std::string>("title");
    if (!title) return std::move(title).take_error();
    auto start = options->member<std::string>("defaultPath");
    if (!start) return std::move(start).take_error();
    if (!directory->value_or(false)) return nimbra::err("only folders can be picked here");
    return answer(pick_folder_dialog(call.app, title->value_or(""), path_of(*start)));
  }

  static Reply save_file(CommandCall& call) {
    auto options = options_of(call);
    if (!options) return std::move(options).take_error();
    auto entries = options->member<std::vector<ArgObject>>("filters");
    if (!entries) return std::move(entries).take_error();
    std::vector<FileFilter> filters;
    for (const ArgObject& entry : entries->value_or(std::vector<ArgObject>())) {
      auto name = entry.member<std::string>("name");
      if (!name) return std::move(name).take_error();
      auto extensions = entry.member<std::vector<std::string>>("extensions");
      if (!extensions) return std::move(extensions).take_error();
      filters.push_back({name->value_or(""), extensions->value_or(std::vector<std::string>())});
    }
    auto start_text = options->member<std::string>("defaultPath");
    if (!start_text) return std::move(start_text).take_error();
    auto title = options->member<std::string>("title");
    if (!title) return std::move(title).take_error();
    std::string name;
    auto start = path_of(*start_text);
    if (start && start->has_filename()) {
      name = start->filename().string();
      start = start->parent_path();
    }
    return answer(save_file_dialog(call.app, title->value_or(""), name, start, filters));
  }
};

}  // namespace

std::shared_ptr<Component> dialog_component() {
  return std::make_shared<DialogComponent>();
}

}  // namespace zorvane
