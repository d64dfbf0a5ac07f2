#pragma once
// The page commands of the window, links, the badge, the mail application, saving
// downloads and printing. Every body runs as a command task on a worker thread, reads its
// arguments in order and returns its reply (zorvane/reply.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_name.h"  // bare_file_name: what the save panel is offered
#include "base/result.h"
#include "zorvane/reply.h"
#include "zorvane/zorvane.h"

namespace nimbra::commands {

// --- the bodies ---------------------------------------------------------------------------

zorvane::Reply open_external(zorvane::CommandCall& call);
zorvane::Reply window_minimize(zorvane::CommandCall& call);
zorvane::Reply window_maximize(zorvane::CommandCall& call);
zorvane::Reply window_close(zorvane::CommandCall& call);
zorvane::Reply open_oauth_window(zorvane::CommandCall& call);
zorvane::Reply set_badge_count(zorvane::CommandCall& call);
zorvane::Reply default_mail_app_status(zorvane::CommandCall& call);
zorvane::Reply set_default_mail_app(zorvane::CommandCall& call);
zorvane::Reply save_to_downloads(zorvane::CommandCall& call);
zorvane::Reply print_pdf(zorvane::CommandCall& call);

// [main] Shows the print dialog for the PDF file at `path`; a file the dialog cannot take
// is opened with the system opener instead (its failure ignored).
void present_native_print_dialog(const zorvane::AppHandle& app, const std::filesystem::path& path);

// --- the rules behind them ----------------------------------------------------------------

// Only web addresses leave for the browser: the text begins "https://" or "http://".
bool is_web_address(std::string_view url);
// Empty for 0 and below, else the decimal digits.
std::string badge_label(int32_t count);
// {"supported":true,"isDefault":..,"opensSystemSettings":false}
std::string mail_app_status_json(bool is_default);
// Base64 content from the page; failure "base64 decode error: {reason}".
Result<std::string> decode_content(std::string_view data_b64);

// The extension of `filename` read as a path ("" for none), and the save panel's filters:
// one named by the extension in upper case (full Unicode rules), or none.
std::string file_extension(std::string_view filename);
std::vector<zorvane::FileFilter> save_filters(std::string_view filename);
// The last component of `path` as text, invalid UTF-8 replaced; "" when it has none.
std::string saved_name(const std::filesystem::path& path);

// Every character but A-Z, a-z, 0-9, "-", "_" and "." becomes one "_".
std::string sanitize_file_name(std::string_view name);
// The cleaned name, ending in ".pdf".
std::string print_safe_name(std::string_view filename);
// temp / "nimbra-print-<pid>-<safe name>"
std::filesystem::path print_file_path(const std::filesystem::path& temp, long pid,
                                      std::string_view filename);

}  // namespace nimbra::commands
