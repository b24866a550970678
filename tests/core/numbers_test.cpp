#include "core/numbers.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Numbers, ParseNumber) {
  EXPECT_EQ(parse_number("0012"), 12u);
  EXPECT_EQ(parse_number(""), 0u);
  EXPECT_EQ(parse_number("4294967296"), 0u);  // modulo 2^32
  EXPECT_EQ(parse_number("4294967295"), 4294967295u);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        parse_number("5k");
      },
      testing::ExitedWithCode(1), "Qob:  FATAL:  Invalid number 5k\n");
}

}  // namespace
