#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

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

// A large block is zeroed, writable to its last byte, at least the size
// asked for, and owned by one object at a time.
TEST(Memory, LargeBlocksAreZeroedWholeAndMoveTheirOwnership) {
  for (size_t size : {size_t{1}, size_t{4096}, size_t{(2 << 20) + 68 * 1024 + 3}}) {
    large_block b(size);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_GE(b.size(), size);
    size_t nonzero = 0;
    for (size_t i = 0; i < b.size(); i += 512) nonzero += b.data()[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    b.data()[b.size() - 1] = 7;
    large_block moved(std::move(b));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(moved.data()[moved.size() - 1], 7);
    large_block assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(assigned.data()[assigned.size() - 1], 7);
  }
}

}  // namespace
