#include "core/worker_pool.h"

#include <utility>

worker_pool::worker_pool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(&worker_pool::work, this);
}

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::drop_queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
}

void worker_pool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void worker_pool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void completion::done() {
  // Notified under the lock: the waiter may destroy the completion as soon
  // as it sees done_, which it cannot before the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

void completion::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

bool completion::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return done_; });
}

bool completion::is_done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}
