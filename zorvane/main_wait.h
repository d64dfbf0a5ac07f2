#pragma once
// Answers that arrive through a callback on the main thread (a dialog, a query, the end of a
// child process, a task run there): handed on once to a callback of the caller's, or waited
// for by another thread, and given even when the loop ends without the callback.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zorvane/zorvane.h"

namespace zorvane::detail {

// The one-shot answer slot shared by the waiting worker and the main thread.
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

// [any] Hands `task` to `post` (a loop's queue) and waits for what it returns; `dropped` when
// the task is destroyed unrun (the loop refused or dropped it). Not for the loop's own thread.
template <class T>
T run_posted(const std::function<bool(std::function<void()>)>& post, std::function<T()> task,
             T dropped) {
  auto slot = std::make_shared<AnswerSlot<T>>();
  // The task alone owns the answerer: dropping the task gives the answer.
  (void)post([answerer = std::make_shared<Answerer<T>>(
                  [slot](T value) { slot->set(std::move(value)); }, std::move(dropped)),
              task = std::move(task)] { (*answerer)(task()); });
  return slot->wait();
}

// [any] Posts `start` to the main thread with a callback that answers `on_done`, and returns
// at once. `on_done` runs exactly once: with what the callback is given, with the failure to
// post, or with `dropped` when the task or the callback is dropped unanswered.
template <class T>
void start_on_main(const AppHandle& app, std::function<void(std::function<void(T)>)> start,
                   std::function<void(T)> on_done, T dropped) {
  auto answerer = std::make_shared<Answerer<T>>(std::move(on_done), std::move(dropped));
  auto posted = post_to_main_thread(app, [start = std::move(start), answerer]() mutable {
    // The callback owns the answerer from now on: if the backend drops it, the answer is
    // still given.
    start([answerer](T value) { (*answerer)(std::move(value)); });
  });
  if (!posted) (*answerer)(T(std::move(posted).take_error()));
}

// [worker] As start_on_main, and waits for the answer. Refused on the main thread, which
// would wait on itself.
template <class T>
T wait_for_main(const AppHandle& app, const char* what,
                std::function<void(std::function<void(T)>)> start, T dropped) {
  if (is_main_thread(app))
    return T(nimbra::err(std::string(what) + " cannot wait on the main thread"));
  auto slot = std::make_shared<AnswerSlot<T>>();
  start_on_main<T>(
      app, std::move(start), [slot](T value) { slot->set(std::move(value)); }, std::move(dropped));
  return slot->wait();
}

}  // namespace zorvane::detail
