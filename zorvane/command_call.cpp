// A command call's lifetime: moved whole, answered exactly once, rejected when dropped
// unanswered.
#include <utility>

#include "zorvane/json_wording.h"
#include "zorvane/zorvane.h"

namespace zorvane {

namespace {
using detail::dump;

void reject_unanswered(CommandCall& call) {
  if (auto responder = std::exchange(call.responder, nullptr))
    responder(Error{"Command " + call.name + " ended without an answer"});
}
}  // namespace

CommandCall::CommandCall(CommandCall&& other) noexcept
    : name(std::move(other.name)),
      args(std::move(other.args)),
      window_label(std::move(other.window_label)),
      webview_label(std::move(other.webview_label)),
      origin(std::move(other.origin)),
      app(std::move(other.app)),
      responder(std::exchange(other.responder, nullptr)) {}

CommandCall& CommandCall::operator=(CommandCall&& other) noexcept {
  if (this == &other) return *this;
  reject_unanswered(*this);
  name = std::move(other.name);
  args = std::move(other.args);
  window_label = std::move(other.window_label);
  webview_label = std::move(other.webview_label);
  origin = std::move(other.origin);
  app = std::move(other.app);
  responder = std::exchange(other.responder, nullptr);
  return *this;
}

CommandCall::~CommandCall() {
  reject_unanswered(*this);
}

void resolve_command(CommandCall& call, Result<Json> answer) {
  auto responder = std::exchange(call.responder, nullptr);
  if (!responder) return;
  // Serialised here, on the answering thread, not on the main thread. A text (a file's
  // content, often) takes the quicker writer; it has no replacement for bad UTF-8, so such a
  // text goes the library's way.
  if (answer.ok() && answer.value().is_string()) {
    auto literal = nimbra::json_string_literal(answer.value().get_ref<const std::string&>());
    responder(literal ? std::move(*literal) : dump(answer.value()));
  } else if (answer.ok()) {
    responder(dump(answer.value()));
  } else {
    responder(std::move(answer).take_error());
  }
}

void resolve_command_json_text(CommandCall& call, std::string json_text) {
  if (auto responder = std::exchange(call.responder, nullptr)) responder(std::move(json_text));
}

}  // namespace zorvane
