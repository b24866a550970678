#include "core/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

worker_pool::worker_pool(unsigned threads) {
  // The workers take no signals (they inherit this mask): a break must reach
  // the thread that started them, whose waits for input or a lock it ends.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(&worker_pool::work, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
  queued_count_.store(0, std::memory_order_relaxed);
}

void worker_pool::submit(pool_task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_count_.store(tasks_.size(), std::memory_order_relaxed);
  }
  queued_.notify_one();
}

void worker_pool::submit_all(std::vector<pool_task> tasks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& task : tasks) tasks_.push_back(std::move(task));
    queued_count_.store(tasks_.size(), std::memory_order_relaxed);
  }
  queued_.notify_one();
}

void worker_pool::work() {
  for (;;) {
    pool_task task;
    // A worker that finished a task looks for the next one for a while
    // before it sleeps: a thread woken from its sleep costs the one that
    // wakes it more than a small task takes, and starts on cold caches.
    for (int i = 0; i < idle_spins && queued_count_.load(std::memory_order_relaxed) == 0; ++i) {
      std::this_thread::yield();
    }
    bool more = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      queued_count_.store(tasks_.size(), std::memory_order_relaxed);
      more = !tasks_.empty();
    }
    // Tasks left: the next sleeper is woken here, not by the submitter,
    // which then wakes one thread per batch and goes on with its own work.
    if (more) queued_.notify_one();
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
