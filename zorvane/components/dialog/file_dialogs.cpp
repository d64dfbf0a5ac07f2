// Native file dialogs: shown on the main thread by the backend, while the calling worker waits
// or, in the asynchronous form, while nothing waits.
#include "zorvane/backend_internal.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

using DialogAnswer = Result<std::optional<FilePath>>;
using ShowDialog = std::function<void(Backend& backend, DialogCallback done)>;

DialogAnswer dropped() {
  return nimbra::err("the application ended before the dialog was answered");
}

// Posts `show` to the main thread and returns at once. `on_done` runs exactly once: with what
// the backend answers, with the failure to post, or dropped() when the task or the backend's
// callback is dropped unanswered.
void show_dialog(const AppHandle& app, ShowDialog show, DialogCallback on_done) {
  auto answerer = std::make_shared<detail::Answerer<DialogAnswer>>(std::move(on_done), dropped());
  auto posted = post_to_main(app, [app, show = std::move(show), answerer]() mutable {
    // The callback owns the answerer from now on: if the backend drops it, the answer is
    // still given.
    show(backend_of(app), [answerer](DialogAnswer answer) { (*answerer)(std::move(answer)); });
  });
  if (!posted) (*answerer)(std::move(posted).take_error());
}

// [worker] show_dialog, waited for. Refused on the main thread, which would wait on itself.
DialogAnswer wait_for_dialog(const AppHandle& app, const char* what, ShowDialog show) {
  if (is_main_thread(app))
    return nimbra::err(std::string(what) + " cannot wait on the main thread");
  auto slot = std::make_shared<detail::AnswerSlot<DialogAnswer>>();
  show_dialog(app, std::move(show), [slot](DialogAnswer answer) { slot->set(std::move(answer)); });
  return slot->wait();
}

ShowDialog folder_picker(std::string title, std::optional<std::filesystem::path> start) {
  return [request = FolderPickRequest{std::move(title), std::move(start)}](
             Backend& backend, DialogCallback done) mutable {
    backend.pick_folder(std::move(request), std::move(done));
  };
}

ShowDialog save_panel(std::string title, std::string suggested_name,
                      std::optional<std::filesystem::path> start, std::vector<FileFilter> filters) {
  return
      [request = SaveFileRequest{std::move(suggested_name), std::move(start), std::move(filters),
                                 std::move(title)}](Backend& backend, DialogCallback done) mutable {
        backend.save_file(std::move(request), std::move(done));
      };
}

}  // namespace

Result<std::optional<FilePath>> pick_folder_dialog(const AppHandle& app, std::string title,
                                                   std::optional<std::filesystem::path> start) {
  return wait_for_dialog(app, "pick_folder_dialog",
                         folder_picker(std::move(title), std::move(start)));
}

Result<std::optional<FilePath>> save_file_dialog(const AppHandle& app, std::string title,
                                                 std::string suggested_name,
                                                 std::optional<std::filesystem::path> start,
                                                 std::vector<FileFilter> filters) {
  return wait_for_dialog(app, "save_file_dialog",
                         save_panel(std::move(title), std::move(suggested_name), std::move(start),
                                    std::move(filters)));
}

void pick_folder_dialog_async(const AppHandle& app, std::string title,
                              std::optional<std::filesystem::path> start, DialogCallback on_done) {
  show_dialog(app, folder_picker(std::move(title), std::move(start)), std::move(on_done));
}

void save_file_dialog_async(const AppHandle& app, std::string title, std::string suggested_name,
                            std::optional<std::filesystem::path> start,
                            std::vector<FileFilter> filters, DialogCallback on_done) {
  show_dialog(
      app,
      save_panel(std::move(title), std::move(suggested_name), std::move(start), std::move(filters)),
      std::move(on_done));
}

}  // namespace zorvane
