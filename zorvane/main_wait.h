#pragma once
// Waiting on the main thread for an answer that arrives through a callback (a dialog, a
// query): the worker blocks until the callback runs, or until the loop ends without it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// Answers the slot once: through call(), or, when it is destroyed uncalled (the loop ended
// and dropped the task or the callback), with `dropped`.
template <class T>
class Answerer {
 public:
  Answerer(std::shared_ptr<AnswerSlot<T>> slot, T dropped)
      : slot_(std::move(slot)), dropped_(std::move(dropped)) {}
  Answerer(Answerer&&) = default;
  ~Answerer() {
    if (slot_) slot_->set(std::move(dropped_));
  }
  void operator()(T value) {
    if (auto s = std::exchange(slot_, nullptr)) s->set(std::move(value));
  }

 private:
  std::shared_ptr<AnswerSlot<T>> slot_;
  T dropped_;
};

// [worker] Posts `start` to the main thread with a callback that answers, and waits for the
// answer. Refused on the main thread, which would wait on itself.
template <class T>
T wait_for_main(const AppHandle& app, const char* what,
                std::function<void(std::function<void(T)>)> start, T dropped) {
  if (is_main_thread(app))
    return T(nimbra::err(std::string(what) + " cannot wait on the main thread"));
  auto slot = std::make_shared<AnswerSlot<T>>();
  auto answerer = std::make_shared<Answerer<T>>(slot, std::move(dropped));
  auto posted = post_to_main_thread(app, [start = std::move(start), answerer]() mutable {
    // The callback owns the answerer from now on: if the backend drops it, the worker
    // still gets its answer.
    start([answerer](T value) { (*answerer)(std::move(value)); });
  });
  if (!posted) {
    return T(std::move(posted).take_error());
  }
  answerer.reset();
  return slot->wait();
}

}  // namespace zorvane::detail
