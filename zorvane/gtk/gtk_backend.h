/*
 * Declares the GTK implementation of the Backend interface, with one override for each window,
 * IPC, menu, dialog and desktop call. All toolkit state sits behind the single state_ pointer, so
 * the header needs no GTK types. The source files defining the methods reach toolkit objects
 * through it, as the badge code does with state_->app and the dialog code with state_->dialogs.
 * The dialog methods return at once and answer later through their callback, from the toolkit's
 * response signal.
 */
#pragma once
// The GTK 3 / WebKitGTK backend. Its public face includes no GTK header: the app's `main`
// creates it and hands it to run_app.
#include <memory>
#include <string>
#include <vector>

#include "zorvane/backend.h"

namespace zorvane::gtk {

class GtkBackend final : public Backend {
 public:
  // `args` are the command-line arguments after the program name: the launch links.
  explicit GtkBackend(std::vector<std::string> args);
  // Declared out of line because State is incomplete here, and unique_ptr<State> needs the
  // complete type wherever it is destroyed.
  ~GtkBackend() override;

  Result<void> run(BackendEvents& events, const BackendConfig& config) override;
  void quit() override;
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_main_thread() const override;

  Result<void> create_window(WindowId id, const WindowSpec& spec) override;
  void show_new_window(WindowId id) override;
  void destroy_window(WindowId id) override;
  Result<void> window_action(WindowId id, WindowAction action) override;
  void bring_forward(WindowId id) override;
  Result<bool> is_maximized(WindowId id) override;
  Result<void> start_dragging(WindowId id) override;
  std::optional<WindowGeometry> window_geometry(WindowId id) override;
  Result<void> apply_window_geometry(WindowId id, const WindowGeometry& geometry) override;
  Result<void> load_url(WindowId id, const std::string& url) override;
  Result<void> load_html(WindowId id, const std::string& html) override;
  Result<void> evaluate_script(WindowId id, const std::string& script) override;
  std::string page_url(WindowId id) override;
  Result<void> set_zoom(WindowId id, double factor) override;
  NativeWindow* native_window(WindowId id) override;

  void answer_ipc(IpcRequestId request, IpcResponse response) override;
  void drop_ipc(IpcRequestId request) override;
  void ipc_key_seen(IpcRequestId request) override;
  void read_ipc_body(IpcRequestId request, std::string first_part,
                     std::function<void(IpcBody)> done) override;

  Result<void> set_menu_bar(const MenuData& menu) override;
  Result<void> create_status_icon(StatusIconId id, const StatusIconSpec& spec) override;

  // Returns before the user answers; done gets an empty choice on cancel, and is never called if
  // the loop ends while the dialog is open.
  void pick_folder(FolderPickRequest request, DialogCallback done) override;
  void save_file(SaveFileRequest request, DialogCallback done) override;

  std::optional<std::filesystem::path> user_folder(UserFolder folder) const override;
  std::vector<std::string> launch_links() const override;
  void watch_child(int pid, std::function<void(int wait_status)> on_exit) override;

  // An empty label hides the badge; otherwise the label is read as a count.
  void set_badge_label(const std::string& label) override;
  std::optional<std::string> clipboard_text() override;
  void send_responder_action(std::string_view selector,
                             std::function<void(bool performed)> done) override;
  bool present_pdf_print_dialog(const std::filesystem::path& pdf) override;
  Result<void> open_with_default_app_for_type(const std::filesystem::path& file,
                                              std::string_view content_type) override;
  std::optional<std::string> default_handler_for_scheme(std::string_view scheme) override;
  Result<void> set_default_handler_for_scheme(std::string_view scheme,
                                              std::string_view identifier) override;
  void show_notification(NotificationId id, const NotificationSpec& spec, NotificationId replaces,
                         std::function<void(Result<void>)> done) override;

  // Public so free helpers such as dialog_parent and show_save_dialog can take a
  // GtkBackend::State&.
  struct State;  // GTK-side state, shared by the backend's source files

 private:
  // Only pointer ownership is visible here; the State object itself is built and read in the
  // source files.
  std::unique_ptr<State> state_;
};

}  // namespace zorvane::gtk
