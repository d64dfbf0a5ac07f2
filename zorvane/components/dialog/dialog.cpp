// The dialog component: the native folder picker and save panel behind pick_folder_dialog and
// save_file_dialog, and the page commands over them.
#include "zorvane/components/common.h"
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

// The "options" object of a call; empty when absent.
Json options_of(const CommandCall& call) {
  auto it = call.args.find("options");
  return it != call.args.end() && it->is_object() ? *it : Json::object();
}

// A string member of a page's object; `fallback` when absent or of another type (a throwing
// read would reach the worker pool, which reports it on standard error and rejects the call
// as one that ended without an answer, giving the page no reason).
std::string text_of(const Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::filesystem::path> start_of(const Json& options) {
  auto it = options.find("defaultPath");
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return std::filesystem::path(it->get<std::string>());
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
    Json options = options_of(call);
    auto directory = options.find("directory");
    if (directory == options.end() || *directory != Json(true))
      return nimbra::err("only folders can be picked here");
    std::string title = text_of(options, "title");
    return answer(pick_folder_dialog(call.app, title, start_of(options)));
  }

  static Reply save_file(CommandCall& call) {
    Json options = options_of(call);
    std::vector<FileFilter> filters;
    if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
      for (const auto& entry : *f) {
        if (!entry.is_object()) continue;
        FileFilter filter{text_of(entry, "name"), {}};
        if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array())
          for (const auto& e : *ext)
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        filters.push_back(std::move(filter));
      }
    }
    std::string name;
    auto start = start_of(options);
    if (start && start->has_filename()) {
      name = start->filename().string();
      start = start->parent_path();
    }
    return answer(save_file_dialog(call.app, text_of(options, "title"), name, start, filters));
  }
};

}  // namespace

std::shared_ptr<Component> dialog_component() {
  return std::make_shared<DialogComponent>();
}

}  // namespace zorvane
