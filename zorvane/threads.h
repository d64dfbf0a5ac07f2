#pragma once
// Threads of the desktop shell, and the three ways work moves between them.
//
// The main thread is the thread that runs the app's loop (run_app). Every function of the
// shell's API says where it may be called:
//   [main]   on the main thread only. Builds with ZORVANE_CHECK_THREADS (every build without
//            NDEBUG) abort at once when one is called on another thread while the loop runs,
//            with "zorvane: <function> called off the main thread" on standard error.
//   [any]    on any thread; where it touches windows it goes through the main thread.
//   [worker] off the main thread only: it waits for the main thread, which would wait on
//            itself (on the main thread it is refused).
//
// Work moves in one of three ways:
//   post_to_main   runs a task later on the main thread, not waited for;
//   run_on_main    runs a task on the main thread and waits for its typed answer;
//   run_on_worker  runs a command's body on the worker pool and answers the call with it.
// Something that starts on the main thread and answers later through a callback (a dialog,
// the launcher) is a post_to_main whose task holds a detail::Answerer.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace zorvane {

using nimbra::Error;
using nimbra::Result;

class App;
using AppHandle = std::shared_ptr<App>;
struct CommandCall;
class Reply;  // reply.h
// A command body: reads the call's arguments in order and returns its reply (reply.h).
using CommandBody = std::function<Reply(CommandCall&)>;

namespace detail {
inline constexpr const char* kLoopNotRunning = "the event loop is not running";
}  // namespace detail

// [any] Whether the calling thread is the main thread of `app`'s running loop (false once
// the loop has ended).
bool is_main_thread(const AppHandle& app);

// [any] Runs `task` later on the main thread. With `delay`, no sooner than that has passed,
// and dropped unrun when the loop ends first. Failure "the event loop is not running" when
// the loop no longer takes tasks.
Result<void> post_to_main(const AppHandle& app, std::function<void()> task);
Result<void> post_to_main(const AppHandle& app, std::chrono::milliseconds delay,
                          std::function<void()> task);

namespace detail {

// A task's answer as a Result: a Result stays as it is, a value (or nothing) is wrapped.
template <class R>
struct AsResult {
  using type = Result<R>;
};
template <class U>
struct AsResult<Result<U>> {
  using type = Result<U>;
};
template <class F>
using MainAnswer = typename AsResult<std::invoke_result_t<F&>>::type;

template <class Out, class F>
Out answer_of(F& task) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    task();
    return Out();
  } else {
    return Out(task());
  }
}

// The one-shot answer slot shared by a waiting thread and the thread that answers.
template <class T>
class AnswerSlot {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
    ready_.notify_all();
  }
  T wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

// Answers once: through operator(), or, when it is destroyed uncalled (the loop ended and
// dropped the task or the callback that held it), with `dropped`.
template <class T>
class Answerer {
 public:
  Answerer(std::function<void(T)> sink, T dropped)
      : sink_(std::move(sink)), dropped_(std::move(dropped)) {}
  Answerer(Answerer&&) = default;
  ~Answerer() {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(dropped_));
  }
  void operator()(T value) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(value));
  }

 private:
  std::function<void(T)> sink_;
  T dropped_;
};

}  // namespace detail

// [any] Runs `task` on the main thread and waits for what it returns (on the main thread
// itself it runs at once). The answer is a Result of the task's type (a task that returns a
// Result answers that Result); failure "the event loop is not running" when the loop does
// not run the task (it has ended, or drops the task unrun). `task` is copied.
template <class F>
detail::MainAnswer<F> run_on_main(const AppHandle& app, F task) {
  using Out = detail::MainAnswer<F>;
  if (!app) return Out(Error{detail::kLoopNotRunning});
  if (is_main_thread(app)) return detail::answer_of<Out>(task);
  auto slot = std::make_shared<detail::AnswerSlot<Out>>();
  // The task alone owns the answerer: a task refused or dropped unrun gives the failure.
  (void)post_to_main(
      app,
      [answerer = std::make_shared<detail::Answerer<Out>>(
           [slot](Out value) { slot->set(std::move(value)); }, Out(Error{detail::kLoopNotRunning})),
       task = std::move(task)]() mutable { (*answerer)(detail::answer_of<Out>(task)); });
  return slot->wait();
}

// [any] Takes `call` over (moves from it) and runs `body` on the worker pool, then answers
// the call with the reply it returns; the reply given here is Deferred. The pool grows while
// bodies block, so a call never waits behind bodies that wait on dialogs. A body that throws
// is reported on standard error and its call rejected as one dropped unanswered.
Reply run_on_worker(CommandCall& call, CommandBody body);

}  // namespace zorvane
