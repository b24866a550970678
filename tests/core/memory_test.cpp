#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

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

// Exhaustion is std::bad_alloc, which the front end reports as the fatal
// "Ran out of memory." (tests/front).
TEST(Memory, ExhaustionThrows) {
#ifdef QOB_ASAN
  GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_THROW(mem_alloc(huge), std::bad_alloc);
  void* block = mem_alloc(16);
  EXPECT_THROW(mem_realloc(block, huge), std::bad_alloc);
  std::free(block);
#endif
}

}  // namespace
