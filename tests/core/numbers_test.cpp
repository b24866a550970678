#include "core/numbers.h"

#include <gtest/gtest.h>

namespace {

TEST(Numbers, ParseNumber) {
  EXPECT_EQ(parse_number("0012"), 12u);
  EXPECT_EQ(parse_number(""), 0u);
  EXPECT_EQ(parse_number("4294967296"), 0u);  // modulo 2^32
  EXPECT_EQ(parse_number("4294967295"), 4294967295u);
  // Anything but digits is no number; the caller reports "Invalid number".
  EXPECT_EQ(parse_number("5k"), std::nullopt);
  EXPECT_EQ(parse_number("-1"), std::nullopt);
}

}  // namespace
