// A fixed set of worker threads for the commands that code several files at
// once.  Tasks start in the order they are submitted; each task reports its
// own result through what it captures, so a command can hand files to the
// workers and take the results back in its own order.
//
// The pool never ends a run and never touches the console: a task returns
// what happened (an error, a break it noticed) and the thread that submitted
// it acts.  Destroying the pool drops the tasks not yet started and waits
// for the ones running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// What a worker runs: any callable taking nothing, moved in.  Unlike a
// std::function it keeps no run-time type record of the callable, which
// would be a piece of data in the library for every lambda handed in.
class pool_task {
 public:
  pool_task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, pool_task>>>
  pool_task(F&& f)  // implicit: a lambda converts as to a std::function
      : object_(new std::decay_t<F>(std::forward<F>(f))),
        run_([](void* o) { (*static_cast<std::decay_t<F>*>(o))(); }),
        drop_([](void* o) { delete static_cast<std::decay_t<F>*>(o); }) {}
  pool_task(pool_task&& other) noexcept { take(other); }
  pool_task& operator=(pool_task&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  ~pool_task() { reset(); }

  void operator()() { run_(object_); }

 private:
  void take(pool_task& other) {
    object_ = std::exchange(other.object_, nullptr);
    run_ = other.run_;
    drop_ = other.drop_;
  }
  void reset() {
    if (object_) drop_(object_);
    object_ = nullptr;
  }

  void* object_ = nullptr;
  void (*run_)(void*) = nullptr;
  void (*drop_)(void*) = nullptr;
};

class worker_pool {
 public:
  // REQUIRES: threads >= 1.  The threads take no signals.
  explicit worker_pool(unsigned threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Queues task; one of the workers runs it once all tasks submitted before
  // it have started.  A task must not throw: what goes wrong is its result.
  void submit(pool_task task);
  // Queues the tasks in their order and wakes one worker for all of them:
  // a sleeping thread woken costs the one that wakes it dearly, so each
  // worker that takes a task and finds more wakes the next.
  void submit_all(std::vector<pool_task> tasks);

  // Drops every task not yet started (a command that stops early has no use
  // for them); the running ones go on.
  void drop_queued();

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  static constexpr int idle_spins = 200;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<pool_task> tasks_;
  std::atomic<size_t> queued_count_{0};  // tasks_.size(), read without the lock
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// One result handed from a worker to the thread that waits for it: the
// waiter blocks in wait() until the worker has called done().
class completion {
 public:
  void done();
  void wait();
  // Waits at most for timeout: true once done.
  bool wait_for(std::chrono::milliseconds timeout);
  bool is_done();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};
