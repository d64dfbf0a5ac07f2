// The worker pool behind run_on_worker. Command bodies block their thread while they
// wait (a dialog, the opener, a query of the main thread), so the pool grows whenever a task
// arrives and no idle thread is there to take it; threads stay and are reused, up to a bound.
#include <cstdio>
#include <exception>
#include <system_error>

#include "zorvane/app_impl.h"
#include "zorvane/reply.h"

namespace zorvane {

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

TaskPool::~TaskPool() {
  shut_down();
}

bool TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();  // the task's destructor may answer a call, which takes other locks
    return false;
  }
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for a busy one.
    }
  }
  wake_.notify_one();
  return true;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zorvane: a command task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "zorvane: a command task failed\n");
    }
    task = nullptr;  // destroyed outside the lock: it may hold an unanswered call
    lock.lock();
  }
}

void TaskPool::shut_down() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  dropped.clear();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // shut down from one of its own tasks
    else
      thread.join();
  }
}

Reply run_on_worker(CommandCall& call, CommandBody body) {
  // Calls made without an app (hand-built in tests) share one pool for the process.
  static TaskPool fallback(16);
  TaskPool* pool = &fallback;
  std::shared_ptr<TaskPool> keep;
  if (call.app && call.app->pool) {
    keep = call.app->pool;
    pool = keep.get();
  }
  auto held = std::make_shared<CommandCall>(std::move(call));
  (void)pool->submit([held, body = std::move(body)] { body(*held).answer(*held); });
  return Deferred{};
}

}  // namespace zorvane
