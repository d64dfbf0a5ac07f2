#pragma once
// The program's fifteen page commands by name: the shell's command handler, and the one place
// where what a command body returns answers the page.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "zorvane/zorvane.h"

namespace nimbra {

// An answer the program wrote as compact JSON text, sent as it stands so that a record's
// members keep their order.
struct JsonText {
  std::string text;
};

// The body has handed the call to a callback that answers it later (a panel, a launcher).
struct Deferred {};

// What a command body returns: its answer (a JSON value or JSON text), its failure text, or
// Deferred.
class [[nodiscard]] Reply {
 public:
  Reply(Json value) : v_(std::move(value)) {}
  Reply(JsonText text) : v_(std::move(text)) {}
  Reply(Deferred) : v_(Deferred{}) {}
  Reply(Error error) : v_(std::move(error)) {}

  // Answers `call` once; a Deferred reply leaves it to whoever holds the call now.
  void answer(zorvane::CommandCall& call) &&;

 private:
  std::variant<Json, JsonText, Deferred, Error> v_;
};

// Null once `done` succeeded, else its failure.
Reply null_or_error(Result<void> done);

// A command body: reads the call's arguments in order and returns its reply.
using CommandBody = std::function<Reply(zorvane::CommandCall&)>;

// Runs `body` as a command task on a worker and answers the call with what it returns.
void spawn_command_body(zorvane::CommandCall call, CommandBody body);

// A call whose answer comes later, from a callback: the body takes the call over, hands
// copies of this to the callback and returns Deferred. The call is answered once; when the
// last copy goes unanswered, the call is rejected.
class Later {
 public:
  explicit Later(zorvane::CommandCall& call);
  // Answers now, on this thread.
  void answer(Reply reply) const;
  // Answers with what `body` returns, run as a command task on a worker.
  void answer_on_worker(CommandBody body) const;

 private:
  std::shared_ptr<zorvane::CommandCall> call_;
};

// Starts the body of the command the call names as a task and answers true; false, leaving
// the call to the shell, when the name is none of the fifteen (exact, case-sensitive).
bool dispatch_command(zorvane::CommandCall& call);

}  // namespace nimbra
