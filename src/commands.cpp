#include "src/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/file_name.h"
#include "base/json.h"
#include "base/posix_file.h"
#include "base/utf8.h"
#include "src/default_mail_app.h"
#include "src/oauth.h"

namespace nimbra::commands {

namespace fs = std::filesystem;

namespace {

Error system_error_text(int code) {
  return Error{posix_file::error_text(code)};
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

Result<zorvane::WindowRef> calling_window(const zorvane::CommandCall& call) {
  return zorvane::inject_calling_window(call);
}

// Posts `action` to the calling window; null once it is posted.
zorvane::Reply window_action_command(const zorvane::CommandCall& call,
                                     zorvane::WindowAction action) {
  auto window = calling_window(call);
  if (!window) return std::move(window).take_error();
  return zorvane::null_or_error(zorvane::send_window_action(*window, action));
}

std::string mail_status_for(const zorvane::AppHandle& app) {
  const std::string& configured = zorvane::app_context(app).app_settings.identifier;
  auto handler = default_mail_app::current_handler(app, default_mail_app::kMailtoScheme);
  return mail_app_status_json(default_mail_app::is_default(handler, configured));
}

// The file the save panel chose; "cancelled" when the user closed it.
Result<fs::path> chosen_save_path(Result<std::optional<zorvane::FilePath>> choice) {
  if (!choice) return std::move(choice).take_error();
  if (!choice->has_value()) return err("cancelled");
  const fs::path* path = std::get_if<fs::path>(&**choice);
  if (!path) return err("Invalid save path");
  return *path;
}

// Writes the chosen file and answers its name. The old file stays whole until the new one
// is complete: a full disk leaves the user the file they had.
zorvane::Reply write_download(const fs::path& path, const std::string& bytes) {
  auto written = posix_file::replace_file(path, bytes, 0666);
  if (!written) return std::move(written).take_error();
  return Json(saved_name(path));
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Rules

bool is_web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

std::string badge_label(int32_t count) {
  return count <= 0 ? "" : std::to_string(count);
}

std::string mail_app_status_json(bool is_default) {
  return std::string(R"({"supported":true,"isDefault":)") + (is_default ? "true" : "false") +
         R"(,"opensSystemSettings":false})";
}

Result<std::string> decode_content(std::string_view data_b64) {
  auto bytes = base64::decode(data_b64);
  if (!bytes) return Error{"base64 decode error: " + bytes.error()};
  return std::move(bytes).value();
}

// The file name and decoded bytes of save_to_downloads and print_pdf, read in that order.
struct Content {
  std::string filename;
  std::string bytes;
};
Result<Content> read_content(const zorvane::CommandCall& call) {
  auto filename = zorvane::read_command_arg<std::string>(call, "filename");
  if (!filename) return std::move(filename).take_error();
  auto data = zorvane::read_command_arg<std::string>(call, "dataB64");
  if (!data) return std::move(data).take_error();
  auto bytes = decode_content(*data);
  if (!bytes) return std::move(bytes).take_error();
  return Content{std::move(filename).value(), std::move(bytes).value()};
}

std::string file_extension(std::string_view filename) {
  auto name = last_path_component(filename);
  if (!name) return "";
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name->substr(dot + 1));
}

std::vector<zorvane::FileFilter> save_filters(std::string_view filename) {
  std::string ext = file_extension(filename);
  if (ext.empty()) return {};
  return {zorvane::FileFilter{unicode_upper(ext), {ext}}};
}

std::string saved_name(const fs::path& path) {
  auto name = last_path_component(path.native());
  return name ? utf8_lossy(*name) : "";
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // A stray byte counts as one character of its own, a sequence as long as its lead byte says.
  for (size_t i = 0; i < name.size();
       i += utf8_char_length(name.substr(i), Utf8Reading::ByLeadByte)) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string print_safe_name(std::string_view filename) {
  std::string safe = sanitize_file_name(filename);
  if (!ascii_lowered(safe).ends_with(".pdf")) safe += ".pdf";
  return safe;
}

fs::path print_file_path(const fs::path& temp, long pid, std::string_view filename) {
  // The cleaned name has no "/" already; the bare name keeps it so whatever the cleaning
  // becomes.
  return temp /
         bare_file_name("nimbra-print-" + std::to_string(pid) + "-" + print_safe_name(filename));
}

// ------------------------------------------------------------------------------------------
// Bodies

zorvane::Reply open_external(zorvane::CommandCall& call) {
  auto url = zorvane::read_command_arg<std::string>(call, "url");
  if (!url) return std::move(url).take_error();
  if (!is_web_address(*url)) return err("Invalid URL scheme");
  // xdg-open may take its time (it can wait for the browser it starts): the call is answered
  // when the launcher ends, and no worker waits for it meanwhile.
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  zorvane::open_with_system_async(app, std::move(*url),
                                  [later = zorvane::Later(call)](Result<void> opened) {
                                    later.answer(zorvane::null_or_error(std::move(opened)));
                                  });
  return zorvane::Deferred{};
}

zorvane::Reply window_minimize(zorvane::CommandCall& call) {
  return window_action_command(call, zorvane::WindowAction::Minimize);
}

zorvane::Reply window_close(zorvane::CommandCall& call) {
  // Hidden, not closed: the window and its page stay alive.
  return window_action_command(call, zorvane::WindowAction::Hide);
}

zorvane::Reply window_maximize(zorvane::CommandCall& call) {
  auto window = calling_window(call);
  if (!window) return std::move(window).take_error();
  // A state that cannot be read counts as not maximised.
  auto maximized = zorvane::query_window_maximized(*window);
  return zorvane::null_or_error(zorvane::send_window_action(
      *window, maximized && *maximized ? zorvane::WindowAction::Unmaximize
                                       : zorvane::WindowAction::Maximize));
}

zorvane::Reply open_oauth_window(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  auto url = zorvane::read_command_arg<std::string>(call, "url");
  if (!url) return std::move(url).take_error();
  return zorvane::null_or_error(oauth::open_oauth_popup(app, *url));
}

zorvane::Reply set_badge_count(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  auto count = zorvane::read_command_arg<int32_t>(call, "count");
  if (!count) return std::move(count).take_error();
  std::weak_ptr<zorvane::App> weak = app;
  // A loop that no longer takes tasks leaves the badge as it was; the answer is the same.
  (void)zorvane::post_to_main(app, [weak, label = badge_label(*count)] {
    if (auto app = weak.lock()) zorvane::set_badge_label(app, label);
  });
  return Json(nullptr);
}

zorvane::Reply default_mail_app_status(zorvane::CommandCall& call) {
  return zorvane::JsonText{mail_status_for(zorvane::inject_app_handle(call))};
}

zorvane::Reply set_default_mail_app(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  const std::string identifier = zorvane::app_context(app).app_settings.identifier;
  auto set = default_mail_app::set_handler(app, default_mail_app::kMailtoScheme, identifier);
  if (!set) return std::move(set).take_error();
  // What the system reports now decides, even right after it accepted the change.
  return zorvane::JsonText{mail_status_for(app)};
}

zorvane::Reply save_to_downloads(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  auto content = read_content(call);
  if (!content) return std::move(content).take_error();
  // The panel's name field takes paths: offered a bare name, only what the user types or
  // picks can leave the start folder.
  const std::string suggested = bare_file_name(content->filename);
  auto bytes = std::make_shared<const std::string>(std::move(content->bytes));

  std::optional<fs::path> start;
  if (auto downloads = zorvane::downloads_folder(app)) start = std::move(downloads).value();
  // No worker waits while the panel is open; the answer comes on the main thread, and the
  // write, which may be large and waits for the disk, goes back to a worker.
  zorvane::save_file_dialog_async(
      app, std::string(zorvane::kSaveDownloadTitle), suggested, std::move(start),
      save_filters(suggested),
      [later = zorvane::Later(call), bytes](Result<std::optional<zorvane::FilePath>> choice) {
        auto path = chosen_save_path(std::move(choice));
        if (!path) return later.answer(std::move(path).take_error());
        later.answer(zorvane::run_on_worker(
            later.call(),
            [path = *path, bytes](zorvane::CommandCall&) { return write_download(path, *bytes); }));
      });
  return zorvane::Deferred{};
}

zorvane::Reply print_pdf(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  auto content = read_content(call);
  if (!content) return std::move(content).take_error();
  const std::string& filename = content->filename;
  const std::string& bytes = content->bytes;

  auto temp = zorvane::temp_folder(app);
  if (!temp) return std::move(temp).take_error();
  const fs::path path = print_file_path(*temp, static_cast<long>(::getpid()), filename);
  // The temporary folder may be shared with other users, and the name is predictable: a
  // file of the same name is removed, never written through (it may be someone else's link
  // or file), and the new one is created afresh, readable by this user only.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error_text(errno);
  auto written = posix_file::write_new_file(path, bytes, S_IRUSR | S_IWUSR);
  if (!written) return std::move(written).take_error();

  std::weak_ptr<zorvane::App> weak = app;
  return zorvane::null_or_error(zorvane::post_to_main(app, [weak, path] {
    if (auto app = weak.lock()) present_native_print_dialog(app, path);
  }));
}

void present_native_print_dialog(const zorvane::AppHandle& app, const fs::path& path) {
  if (zorvane::present_pdf_print_dialog(app, path)) return;
  (void)zorvane::open_with_default_app_for_type(app, path, "application/pdf");
}

}  // namespace nimbra::commands
