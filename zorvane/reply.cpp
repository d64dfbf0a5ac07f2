/*
 * Turns a command body's Reply into the page's answer by visiting its variant, and lets Later
 * share one call among callbacks.
 */
#include "zorvane/reply.h"

namespace zorvane {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void Reply::answer(CommandCall& call) && {
  std::visit(Overloaded{
                 [&](Json& value) { resolve_command(call, std::move(value)); },
                 [&](JsonText& json) { resolve_command_json_text(call, std::move(json.text)); },
                 [](Deferred&) {},
                 [&](Error& error) { resolve_command(call, std::move(error)); },
             },
             v_);
}

Reply null_or_error(Result<void> done) {
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

// The call moves into shared ownership, leaving the caller's CommandCall moved-from; every copy of
// this Later refers to that one call.
Later::Later(CommandCall& call) : call_(std::make_shared<CommandCall>(std::move(call))) {}

void Later::answer(Reply reply) const {
  std::move(reply).answer(*call_);
}

}  // namespace zorvane
