// The worker pool: every task runs once, tasks start in the order given,
// results come back through completions, and destruction drops what has not
// started.

#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "host/processors.h"

namespace {

TEST(WorkerPool, RunsEveryTaskOnceAndHandsBackEachResult) {
  for (unsigned threads : {1u, 2u, 7u}) {
    worker_pool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    constexpr int count = 500;
    std::vector<int> results(count, -1);
    std::vector<std::unique_ptr<completion>> finished;
    for (int i = 0; i < count; ++i) {
      finished.push_back(std::make_unique<completion>());
      completion* c = finished.back().get();
      pool.submit([&results, i, c] {
        results[i] = i * i;
        c->done();
      });
    }
    // Taken back in the order given, whatever order they finished in.
    for (int i = 0; i < count; ++i) {
      finished[i]->wait();
      EXPECT_TRUE(finished[i]->is_done());
      EXPECT_EQ(results[i], i * i) << threads << " threads";
    }
  }
}

TEST(WorkerPool, OneThreadStartsTasksInTheOrderGiven) {
  std::vector<int> order;
  completion last;
  {
    worker_pool pool(1);
    for (int i = 0; i < 50; ++i) pool.submit([&order, i] { order.push_back(i); });
    pool.submit([&last] { last.done(); });
    last.wait();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, DroppedTasksNeverStartAndRunningOnesFinish) {
  std::atomic<int> ran{0};
  completion started, release;
  {
    worker_pool pool(1);
    pool.submit([&] {
      started.done();
      release.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) pool.submit([&ran] { ++ran; });
    started.wait();
    pool.drop_queued();
    release.done();
    // Destruction waits for the running task.
  }
  EXPECT_EQ(ran.load(), 1);
}

TEST(Processors, AtLeastOne) { EXPECT_GE(available_processors(), 1u); }

}  // namespace
