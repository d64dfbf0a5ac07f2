#include "src/default_mail_app.h"

#include <charconv>
#include <cstdint>

#include "base/ascii.h"
#include "base/json.h"

namespace nimbra::default_mail_app {

namespace {

// The shell's platform services live on the main thread; these two are called from command
// tasks, which wait for the answer there.
std::optional<std::string> ask_handler(const zorvane::AppHandle& app, std::string scheme) {
  auto answer = zorvane::run_on_main(
      app, [app, scheme] { return zorvane::default_handler_for_scheme(app, scheme); });
  if (!answer) return std::nullopt;
  return std::move(answer).value();
}

// The status number of a refusal: the platform's own code when its text is one, else the
// generic failure.
int32_t refusal_status(const std::string& text) {
  int32_t status = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (ec != std::errc() || end != text.data() + text.size() || status == 0) return -1;
  return status;
}

}  // namespace

std::optional<std::string> bounded_handler(std::string_view reported) {
  if (reported.size() + 1 > kHandlerBufferBytes) return std::nullopt;
  reported = reported.substr(0, reported.find('\0'));
  if (!is_valid_utf8(reported)) return std::nullopt;
  return std::string(reported);
}

std::optional<std::string> current_handler(const zorvane::AppHandle& app, std::string_view scheme) {
  if (!is_valid_utf8(scheme)) return std::nullopt;
  auto handler = ask_handler(app, std::string(scheme));
  if (!handler) return std::nullopt;
  return bounded_handler(*handler);
}

Result<void> set_handler(const zorvane::AppHandle& app, std::string_view scheme,
                         std::string_view identifier) {
  if (!is_valid_utf8(scheme)) return err("could not encode the scheme");
  if (!is_valid_utf8(identifier)) return err("could not encode the bundle id");
  auto done =
      zorvane::run_on_main(app, [app, scheme = std::string(scheme), id = std::string(identifier)] {
        return zorvane::set_default_handler_for_scheme(app, scheme, id);
      });
  if (!done) {
    return err("macOS refused the change (OSStatus " +
               std::to_string(refusal_status(done.error())) + ")");
  }
  return {};
}

bool is_default(const std::optional<std::string>& handler, std::string_view configured) {
  return handler && ascii_iequals(*handler, configured);
}

}  // namespace nimbra::default_mail_app
