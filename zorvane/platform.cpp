// Platform services (badge, clipboard, responder actions, PDF printing, URL-scheme handlers):
// forwarded to the backend on the main thread. Called elsewhere, they run there and wait.
#include <memory>
#include <optional>

#include "zorvane/backend_internal.h"
#include "zorvane/main_wait.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

// Runs `f` on the main thread and answers its value; `fallback` when the loop no longer runs.
template <class F, class R = std::invoke_result_t<F&>>
R on_main(const AppHandle& app, F f, R fallback) {
  if (is_main_thread(app)) return f();
  auto out = std::make_shared<std::optional<R>>();
  auto ran = run_on_main_thread(app, [out, f = std::move(f)]() mutable -> Result<Json> {
    out->emplace(f());
    return Json();
  });
  if (!ran || !*out) return fallback;
  return std::move(**out);
}

}  // namespace

void set_badge_label(const AppHandle& app, const std::string& label) {
  if (is_main_thread(app)) {
    backend_of(app).set_badge_label(label);
    return;
  }
  (void)post_to_main_thread(app, [app, label] { backend_of(app).set_badge_label(label); });
}

std::optional<std::string> clipboard_text(const AppHandle& app) {
  return on_main(
      app, [app] { return backend_of(app).clipboard_text(); }, std::optional<std::string>());
}

void send_responder_action(const AppHandle& app, std::string_view selector,
                           std::function<void(bool performed)> on_done) {
  // Whatever drops the task or the backend's callback unanswered answers false.
  auto answerer = std::make_shared<detail::Answerer<bool>>(std::move(on_done), false);
  auto start = [app, s = std::string(selector), answerer] {
    backend_of(app).send_responder_action(s,
                                          [answerer](bool performed) { (*answerer)(performed); });
  };
  if (is_main_thread(app)) {
    start();
    return;
  }
  (void)post_to_main_thread(app, std::move(start));
}

bool send_responder_action(const AppHandle& app, std::string_view selector) {
  if (is_main_thread(app)) return false;
  auto slot = std::make_shared<detail::AnswerSlot<bool>>();
  send_responder_action(app, selector, [slot](bool performed) { slot->set(performed); });
  return slot->wait();
}

bool present_pdf_print_dialog(const AppHandle& app, const std::filesystem::path& pdf) {
  return on_main(
      app, [app, pdf] { return backend_of(app).present_pdf_print_dialog(pdf); }, false);
}

Result<void> open_with_default_app_for_type(const AppHandle& app, const std::filesystem::path& file,
                                            std::string_view content_type) {
  return on_main(
      app,
      [app, file, type = std::string(content_type)] {
        return backend_of(app).open_with_default_app_for_type(file, type);
      },
      Result<void>(nimbra::err("the event loop no longer runs")));
}

std::optional<std::string> default_handler_for_scheme(const AppHandle& app,
                                                      std::string_view scheme) {
  return on_main(
      app, [app, s = std::string(scheme)] { return backend_of(app).default_handler_for_scheme(s); },
      std::optional<std::string>());
}

Result<void> set_default_handler_for_scheme(const AppHandle& app, std::string_view scheme,
                                            std::string_view identifier) {
  return on_main(
      app,
      [app, s = std::string(scheme), id = std::string(identifier)] {
        return backend_of(app).set_default_handler_for_scheme(s, id);
      },
      Result<void>(nimbra::err("the event loop no longer runs")));
}

}  // namespace zorvane
