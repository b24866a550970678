/*
 * Checks how the name table answers a lookup when several records share a name. The find call
 * returns the position of the first match, while the name_match it fills describes the record with
 * the highest generation. The table outlives a single test, so each one resets it first.
 */
#include "archive/addfname.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameTable, FirstMatchGivesThePositionAndTheHighestGenerationTheRest) {
  name_table_reset();
  name_table_add("x", 100, 0x1111, 0x2222, 0xC1, 1);
  name_table_add("y", 200, 0x3333, 0x4444, 0xC2, 5);
  // Equals "x" once case is folded, and its generation 2 beats 1, so the match fields come from
  // here while the returned 100 stays with the first record.
  name_table_add("X", 300, 0x5555, 0x6666, 0xC3, 2);
  name_match m{};
  EXPECT_EQ(name_table_find("x", false, m), 100);
  EXPECT_EQ(m.first_gen, 1);
  EXPECT_EQ(m.highest_gen, 2);
  EXPECT_EQ(m.position, 300u);
  EXPECT_EQ(m.date, 0x5555);
  EXPECT_EQ(m.time, 0x6666);
  EXPECT_EQ(m.gen_flags, 0xC3);

  EXPECT_EQ(name_table_find("Y", false, m), 200);
  EXPECT_EQ(m.highest_gen, 5);
  EXPECT_EQ(name_table_find("z", false, m), -1);
}

TEST(NameTable, TiesKeepTheEarlierRecordAndGenerationZeroKeepsTheFirst) {
  name_table_reset();
  name_table_add("f", 10, 1, 1, 0, 0);
  name_table_add("f", 20, 2, 2, 0, 0);
  name_table_add("f", 30, 3, 3, 0, 4);
  name_table_add("f", 40, 4, 4, 0, 4);
  name_match m{};
  EXPECT_EQ(name_table_find("f", false, m), 10);
  // The record at 40 also has generation 4, but a tie does not replace the pick.
  EXPECT_EQ(m.position, 30u);
  EXPECT_EQ(m.highest_gen, 4);
  EXPECT_EQ(m.first_gen, 0);

  name_table_reset();
  name_table_add("g", 10, 1, 1, 0, 0);
  name_table_add("g", 20, 2, 2, 0, 0);
  EXPECT_EQ(name_table_find("g", false, m), 10);
  EXPECT_EQ(m.position, 10u);
  EXPECT_EQ(m.highest_gen, 0);
}

TEST(NameTable, PartsOnlyComparesFileNameParts) {
  name_table_reset();
  name_table_add("dir/sub/file.c", 10, 0, 0, 0, 1);
  name_table_add("other/FILE.C", 20, 0, 0, 0, 3);
  name_match m{};
  EXPECT_EQ(name_table_find("elsewhere/file.c", true, m), 10);
  EXPECT_EQ(m.position, 20u);
  EXPECT_EQ(name_table_find("elsewhere/file.c", false, m), -1);
  EXPECT_EQ(name_table_find("OTHER/file.c", false, m), 20);
}

TEST(NameTable, GrowsPastManyCapacitySteps) {
  name_table_reset();
  // A record's position is its own index, so the value found tells which record was hit.
  for (int i = 0; i < 1000; ++i)
    name_table_add(("n" + std::to_string(i)).c_str(), static_cast<uint32_t>(i), 0, 0, 0, 1);
  EXPECT_EQ(name_table_count(), 1000);
  name_match m{};
  EXPECT_EQ(name_table_find("N999", false, m), 999);
  EXPECT_EQ(name_table_find("n0", false, m), 0);
  EXPECT_EQ(name_table_find("n1000", false, m), -1);
}
