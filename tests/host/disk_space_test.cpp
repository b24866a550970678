/*
 * Checks that drives 3 and -1 report no space, while drive 0 does.
 */
#include "host/disk_space.h"

#include <gtest/gtest.h>

TEST(DiskFree, OnlyTheCurrentDriveExists) {
  uint32_t cluster = 123;
  EXPECT_EQ(disk_free_bytes(3, cluster), 0u);
  EXPECT_EQ(cluster, 0u);
  EXPECT_EQ(disk_free_bytes(-1, cluster), 0u);
  EXPECT_GT(disk_free_bytes(0, cluster), 0u);
  EXPECT_GT(cluster, 0u);
}
