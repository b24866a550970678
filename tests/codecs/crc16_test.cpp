/*
 * Holds the CRC-16 routines to one another: the bitwise result is the reference in most tests, and
 * the others must match it over repeatable pseudo-random or constant data, whole or split across
 * updates.
 */
#include "codecs/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes bits 16 to 23 of each state, as the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

}  // namespace

// Pins a known value, since comparing the routines with one another would miss an error they
// share.
TEST(Crc16, CheckValueOfTheNineDigits) {
  crc16 crc;
  crc.update("123456789", 9);
  EXPECT_EQ(crc.value(), 0xBB3D);
  EXPECT_EQ(crc16_of(0, "123456789", 9), 0xBB3D);
  EXPECT_EQ(crc16_bitwise(0, "123456789", 9), 0xBB3D);
  EXPECT_EQ(crc16_bytewise(0, "123456789", 9), 0xBB3D);
}

TEST(Crc16, CountZeroLeavesTheRegister) {
  crc16 crc(0x1234);
  crc.update("", 0);
  EXPECT_EQ(crc.value(), 0x1234);
  // No byte is read at length zero, so a null pointer must do.
  EXPECT_EQ(crc16_of(0xBEEF, nullptr, 0), 0xBEEF);
}

TEST(Crc16, FastPathMatchesTheReferenceAtEveryLengthOffsetAndStart) {
  const std::vector<uint8_t> data = noise(600, 7);
  for (size_t offset = 0; offset < 9; ++offset) {
    // Tries each length up to 140, then 177, 214 and so on while offset plus length fits the 600
    // bytes.
    for (size_t n = 0; n + offset <= data.size(); n += (n < 140 ? 1 : 37)) {
      for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8005}}) {
        const uint16_t expected = crc16_bitwise(start, data.data() + offset, n);
        ASSERT_EQ(crc16_of(start, data.data() + offset, n), expected)
            << "offset " << offset << " length " << n << " start " << start;
        ASSERT_EQ(crc16_sliced(start, data.data() + offset, n), expected)
            << "sliced, offset " << offset << " length " << n << " start " << start;
      }
    }
  }
}

TEST(Crc16, LargeBuffersAndSplitsAgree) {
  const std::vector<uint8_t> data = noise(1 << 20, 99);
  const uint16_t whole = crc16_bytewise(0, data.data(), data.size());
  EXPECT_EQ(crc16_of(0, data.data(), data.size()), whole);
  EXPECT_EQ(crc16_sliced(0, data.data(), data.size()), whole);
  EXPECT_EQ(crc16_bitwise(0, data.data(), data.size()), whole);
  // The register must carry over the cut; 31, 32 and 33 straddle a 32-byte boundary, and the first
  // and last cuts leave a one-byte piece.
  for (size_t cut : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{16648}, data.size() - 1}) {
    crc16 crc;
    crc.update(data.data(), cut);
    crc.update(data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc.value(), whole) << cut;
  }
}

TEST(Crc16, AllZeroAndAllOnesBlocks) {
  // Simple patterns where a wrong table or slice order shows at once.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
    std::vector<uint8_t> data(1000, fill);
    // The start is nonzero because a zero register stays zero through the 0x00 fill, whatever the
    // tables hold.
    const uint16_t expected = crc16_bitwise(0x5555, data.data(), data.size());
    EXPECT_EQ(crc16_of(0x5555, data.data(), data.size()), expected) << int{fill};
    EXPECT_EQ(crc16_sliced(0x5555, data.data(), data.size()), expected) << int{fill};
  }
}
