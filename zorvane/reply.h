#pragma once
// What a command body returns, and the one place where that answers the page: the program's
// bodies and the components' bodies alike.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "zorvane/zorvane.h"

namespace zorvane {

// An answer written as compact JSON text, sent as it stands so that a record's members keep
// their order.
struct JsonText {
  std::string text;
};

// The body has handed the call on: to a task, or to a callback that answers it later (a
// panel, a launcher).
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
  void answer(CommandCall& call) &&;

 private:
  std::variant<Json, JsonText, Deferred, Error> v_;
};

// Null once `done` succeeded, else its failure.
Reply null_or_error(Result<void> done);

// A call whose answer comes later, from a callback: the body takes the call over, hands
// copies of this to the callback and returns Deferred. The call is answered once; when the
// last copy goes unanswered, the call is rejected.
class Later {
 public:
  explicit Later(CommandCall& call);
  // Answers now, on this thread.
  void answer(Reply reply) const;
  // The call itself, to hand on (run_on_worker takes it over); once taken, no copy answers.
  CommandCall& call() const { return *call_; }

 private:
  std::shared_ptr<CommandCall> call_;
};

}  // namespace zorvane
