// Native file dialogs: shown on the main thread by the backend, while the calling worker waits
// or, in the asynchronous form, while nothing waits.
#include "zorvane/backend_internal.h"
#include "zorvane/main_wait.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

using DialogAnswer = Result<std::optional<FilePath>>;

DialogAnswer dropped() {
  return nimbra::err("the application ended before the dialog was answered");
}

}  // namespace

Result<std::optional<FilePath>> pick_folder_dialog(const AppHandle& app, std::string title,
                                                   std::optional<std::filesystem::path> start) {
  FolderPickRequest request{std::move(title), std::move(start)};
  return detail::wait_for_main<DialogAnswer>(
      app, "pick_folder_dialog",
      [app, request = std::move(request)](std::function<void(DialogAnswer)> done) mutable {
        backend_of(app).pick_folder(std::move(request), std::move(done));
      },
      dropped());
}

Result<std::optional<FilePath>> save_file_dialog(const AppHandle& app, std::string title,
                                                 std::string suggested_name,
                                                 std::optional<std::filesystem::path> start,
                                                 std::vector<FileFilter> filters) {
  SaveFileRequest request{std::move(suggested_name), std::move(start), std::move(filters),
                          std::move(title)};
  return detail::wait_for_main<DialogAnswer>(
      app, "save_file_dialog",
      [app, request = std::move(request)](std::function<void(DialogAnswer)> done) mutable {
        backend_of(app).save_file(std::move(request), std::move(done));
      },
      dropped());
}

void pick_folder_dialog_async(const AppHandle& app, std::string title,
                              std::optional<std::filesystem::path> start, DialogCallback on_done) {
  FolderPickRequest request{std::move(title), std::move(start)};
  detail::start_on_main<DialogAnswer>(
      app,
      [app, request = std::move(request)](std::function<void(DialogAnswer)> done) mutable {
        backend_of(app).pick_folder(std::move(request), std::move(done));
      },
      std::move(on_done), dropped());
}

void save_file_dialog_async(const AppHandle& app, std::string title, std::string suggested_name,
                            std::optional<std::filesystem::path> start,
                            std::vector<FileFilter> filters, DialogCallback on_done) {
  SaveFileRequest request{std::move(suggested_name), std::move(start), std::move(filters),
                          std::move(title)};
  detail::start_on_main<DialogAnswer>(
      app,
      [app, request = std::move(request)](std::function<void(DialogAnswer)> done) mutable {
        backend_of(app).save_file(std::move(request), std::move(done));
      },
      std::move(on_done), dropped());
}

}  // namespace zorvane
