// Platform services (badge, clipboard, responder actions, PDF printing, URL-scheme handlers):
// forwarded to the backend on the main thread. Called elsewhere, they run there and wait.
#include <memory>
#include <optional>

#include "zorvane/backend_internal.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

// What the service answered on the main thread, or `fallback` when the loop did not run it.
template <class T>
T or_fallback(Result<T> answer, T fallback) {
  return answer ? std::move(answer).value() : std::move(fallback);
}

Result<void> loop_ended() {
  return nimbra::err("the event loop no longer runs");
}

}  // namespace

void set_badge_label(const AppHandle& app, const std::string& label) {
  if (is_main_thread(app)) {
    backend_of(app).set_badge_label(label);
    return;
  }
  (void)post_to_main(app, [app, label] { backend_of(app).set_badge_label(label); });
}

std::optional<std::string> clipboard_text(const AppHandle& app) {
  return or_fallback(run_on_main(app, [app] { return backend_of(app).clipboard_text(); }),
                     std::optional<std::string>());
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
  (void)post_to_main(app, std::move(start));
}

bool send_responder_action(const AppHandle& app, std::string_view selector) {
  if (is_main_thread(app)) return false;
  auto slot = std::make_shared<detail::AnswerSlot<bool>>();
  send_responder_action(app, selector, [slot](bool performed) { slot->set(performed); });
  return slot->wait();
}

bool present_pdf_print_dialog(const AppHandle& app, const std::filesystem::path& pdf) {
  return or_fallback(
      run_on_main(app, [app, pdf] { return backend_of(app).present_pdf_print_dialog(pdf); }),
      false);
}

Result<void> open_with_default_app_for_type(const AppHandle& app, const std::filesystem::path& file,
                                            std::string_view content_type) {
  // Kept whole, so that the service's own failure is not taken for the loop's end.
  auto answer = run_on_main(app, [app, file, type = std::string(content_type)] {
    return Result<Result<void>>(backend_of(app).open_with_default_app_for_type(file, type));
  });
  return or_fallback(std::move(answer), loop_ended());
}

std::optional<std::string> default_handler_for_scheme(const AppHandle& app,
                                                      std::string_view scheme) {
  return or_fallback(run_on_main(app,
                                 [app, s = std::string(scheme)] {
                                   return backend_of(app).default_handler_for_scheme(s);
                                 }),
                     std::optional<std::string>());
}

Result<void> set_default_handler_for_scheme(const AppHandle& app, std::string_view scheme,
                                            std::string_view identifier) {
  auto answer = run_on_main(app, [app, s = std::string(scheme), id = std::string(identifier)] {
    return Result<Result<void>>(backend_of(app).set_default_handler_for_scheme(s, id));
  });
  return or_fallback(std::move(answer), loop_ended());
}

}  // namespace zorvane
