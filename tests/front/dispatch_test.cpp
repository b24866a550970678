#include "front/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "core/memory.h"
#include "support/sanitizers.h"

namespace {

// Stands for an owner of a half-written file: it cleans up as the stack
// unwinds.
struct owner {
  ~owner() { std::fputs("unwound\n", stdout); }
};

// The death tests' children report on standard output; they route it to
// standard error, where the death test can read it.
TEST(DispatchDeathTest, RunningOutOfMemoryIsTheFatalReportAfterTheOwnersCleanUp) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        run_reporting_exhaustion([] {
          owner o;
          throw std::bad_alloc();
        });
      },
      testing::ExitedWithCode(1), "^unwound\nQob:  FATAL:  Ran out of memory.\n-+\nWinQOB done");
#ifndef QOB_ASAN
  // No heap grants this size (the sanitizer's allocator aborts instead).
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        run_reporting_exhaustion([&] { mem_alloc(huge); });
      },
      testing::ExitedWithCode(1), "^Qob:  FATAL:  Ran out of memory.\n-+\nWinQOB done");
#endif
}

TEST(ThreadCount, ComesFromTheEnvironmentWhenItHoldsACountElseFromTheProcessors) {
  struct row {
    const char* value;
    unsigned expected;
  };
  const row rows[] = {
      {nullptr, 6}, {"", 6},    {"1", 1},     {"4", 4},      {"0012", 12},  {"1024", 1024},
      {"0", 6},     {"1025", 6}, {"-2", 6},    {"3x", 6},     {" 3", 6},     {"99999999999999999999", 6},
  };
  for (const row& r : rows) {
    EXPECT_EQ(thread_count_from(r.value, 6), r.expected) << (r.value ? r.value : "(unset)");
  }
}

}  // namespace
