// compression_factor: the percentage saved, as the listing and the add
// command print it.

#include "commands/qoblist.h"

#include <gtest/gtest.h>

namespace {

TEST(CompressionFactor, KnownAnswers) {
  struct {
    uint32_t orig, packed;
    uint16_t factor;
  } cases[] = {
      {100, 53, 47},
      {1000, 335, 67},  // 66.5 rounds up
      {1000, 336, 66},
      {0, 5, 0},  // an empty file
      {0, 0, 0},
      {10, 10, 0},
      {1, 0, 100},
      // Sizes above 32000 are scaled down by 1024 first, coarsely.
      {32000, 16000, 50},
      {100000, 50000, 51},
      {32001, 16000, 52},
      {0xFFFFFFFFu, 0, 100},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compression_factor(c.orig, c.packed), c.factor) << c.orig << " " << c.packed;
  }
}

TEST(CompressionFactor, StoredLargerThanOriginalIsZero) {
  // Without the guard the subtraction wraps and gives a meaningless figure.
  EXPECT_EQ(compression_factor(100, 101), 0);
  EXPECT_EQ(compression_factor(1, 0xFFFFFFFFu), 0);
  EXPECT_EQ(compression_factor(40000, 50000), 0);
  EXPECT_EQ(compression_factor(5, 7), 0);
}

}  // namespace
