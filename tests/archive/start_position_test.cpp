#include "archive/start_position.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StartPosition, PositionAndOptionalOffset) {
  char both[] = "1234,56";
  start_position at = read_start_position(both);
  EXPECT_EQ(at.pos, 1234);
  EXPECT_EQ(at.offset, 56);
  EXPECT_STREQ(both, "1234");  // the comma is cut out in place

  char only[] = "77";
  at = read_start_position(only);
  EXPECT_EQ(at.pos, 77);
  EXPECT_EQ(at.offset, 0);

  testing::internal::CaptureStdout();
  report_start_position({42, 7});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Qob:  Starting at 42 (offset 7)\n");
}

}  // namespace
