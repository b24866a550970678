/*
 * Parses start positions given as one number or as two with a comma, and checks the values, the
 * failure text and the printed report.
 */
#include "archive/start_position.h"

#include <gtest/gtest.h>

namespace {

TEST(StartPosition, PositionAndOptionalOffset) {
  start_position at;
  EXPECT_TRUE(read_start_position("1234,56", at).ok());
  EXPECT_EQ(at.pos, 1234);
  EXPECT_EQ(at.offset, 56);

  // Cleared so that the 56 parsed above cannot linger as this call's offset.
  at = {};
  EXPECT_TRUE(read_start_position("77", at).ok());
  EXPECT_EQ(at.pos, 77);
  EXPECT_EQ(at.offset, 0);

  testing::internal::CaptureStdout();
  report_start_position({42, 7});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Qob:  Starting at 42 (offset 7)\n");
}

// The message quotes the bad part alone: 5,1x fails on 1x.
TEST(StartPosition, APartThatIsNoNumberFails) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"12x", "Invalid number 12x\n"},
      {"5,1x", "Invalid number 1x\n"},
      {"1y,2z", "Invalid number 2z\n"},  // the offset is read first
  };
  for (const auto& c : cases) {
    start_position at;
    EXPECT_EQ(read_start_position(c.text, at).message(), c.message) << c.text;
  }
}

}  // namespace
