#include "core/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// No heap grants these sizes.  AddressSanitizer aborts on such a request
// instead of failing it, so the test runs without it.
#if defined(__SANITIZE_ADDRESS__)
#define QOB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOB_ASAN 1
#endif
#endif

TEST(Memory, ExhaustionIsFatal) {
#ifdef QOB_ASAN
  GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
  volatile size_t huge = SIZE_MAX / 2;
  const char* report = "^Qob:  FATAL:  Ran out of memory.\n-+\nWinQOB done";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mem_alloc(huge);
      },
      testing::ExitedWithCode(1), report);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mem_realloc(mem_alloc(16), huge);
      },
      testing::ExitedWithCode(1), report);
  // The pool backs off by sixths, then gives up once below the request.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pool_alloc(huge);
      },
      testing::ExitedWithCode(1), report);
#endif
}

TEST(Memory, PoolBlocksFollowTheSizeRule) {
  // A request larger than what is left starts a block of its own size; a
  // small one then starts a 512-byte block, which serves until it is full.
  char* a = static_cast<char*>(pool_alloc(600));
  char* b = static_cast<char*>(pool_alloc(600));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, 600);
  std::memset(b, 2, 600);
  char* c = static_cast<char*>(pool_alloc(1));
  char* d = static_cast<char*>(pool_alloc(511));
  char* e = static_cast<char*>(pool_alloc(1));
  EXPECT_EQ(d, c + 1);
  EXPECT_NE(e, d + 511);
  EXPECT_EQ(pool_alloc(0), nullptr);
  EXPECT_STREQ(str_dup("abc"), "abc");
}

}  // namespace
