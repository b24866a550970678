#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/sanitizers.h"

namespace {

// Exhaustion is std::bad_alloc, which the front end reports as the fatal
// "Ran out of memory." (tests/front).  No heap grants these sizes.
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
