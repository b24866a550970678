#include "codecs/lzh_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzh_decode_support.h"
#include "codecs/lzh_table.h"

namespace {

using lzhtest::bit_sink;

// A read-only stream holding bytes; closed at destruction.
class input_file {
 public:
  explicit input_file(const std::string& bytes) : f_(std::tmpfile()) {
    std::fwrite(bytes.data(), 1, bytes.size(), f_);
    std::rewind(f_);
  }
  ~input_file() { std::fclose(f_); }
  FILE* get() const { return f_; }

 private:
  FILE* f_;
};

TEST(LzhBitReader, EmptyStreamReadsZeros) {
  input_file in("");
  start_bit_reader(in.get());
  EXPECT_EQ(bit_window(), 0);
  for (unsigned n = 0; n <= 16; ++n) EXPECT_EQ(read_bits(n), 0u);
  EXPECT_EQ(bit_window(), 0);
}

TEST(LzhBitReader, ReadsFieldsAcrossByteBoundaries) {
  // 0xB3 then the pending bits 10011 completed by zeros: 5, 0x9C, 3.
  input_file in(std::string("\xB3\x98", 2));
  start_bit_reader(in.get());
  EXPECT_EQ(bit_window(), 0xB398);
  EXPECT_EQ(read_bits(0), 0u);
  EXPECT_EQ(bit_window(), 0xB398);
  EXPECT_EQ(read_bits(3), 5u);
  EXPECT_EQ(read_bits(8), 0x9Cu);
  EXPECT_EQ(read_bits(2), 3u);
  EXPECT_EQ(bit_window(), 0);
  skip_bits(0);
  EXPECT_EQ(read_bits(16), 0u);
}

TEST(LzhBitReader, LongRandomFieldSequence) {
  // Well past the reader's input block, so refills cross its end.
  std::mt19937 rng(7);
  std::vector<std::pair<unsigned, unsigned>> fields;
  bit_sink out;
  while (out.bits() < 8 * 200000) {
    unsigned n = rng() % 17;
    unsigned v = n ? rng() & ((1u << n) - 1) : 0;
    fields.emplace_back(n, v);
    out.put(n, v);
  }
  input_file in(out.bytes());
  start_bit_reader(in.get());
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].first) {
      ASSERT_EQ(bit_window() >> (16 - fields[i].first), fields[i].second) << i;
    }
    if (i % 3 == 0) {
      skip_bits(fields[i].first);
    } else {
      ASSERT_EQ(read_bits(fields[i].first), fields[i].second) << i;
    }
  }
  EXPECT_EQ(read_bits(16), 0u);
}

TEST(LzhBitReader, FinishLeavesStreamWhereByteReaderWouldStand) {
  // A byte-at-a-time reader has taken ceil((consumed + 16) / 8) bytes.
  std::string bytes(100000, '\x5A');
  struct {
    unsigned consumed;
    long position;
  } cases[] = {{0, 2},
               {1, 3},
               {8, 3},
               {9, 4},
               {8 * 40000 + 3, 40003},
               {8 * 99990, 99992},
               {8 * 99999, 100000}};
  for (auto c : cases) {
    input_file in(bytes);
    start_bit_reader(in.get());
    for (unsigned left = c.consumed; left > 0;) {
      unsigned n = left < 16 ? left : 16;
      skip_bits(n);
      left -= n;
    }
    finish_bit_reader();
    EXPECT_EQ(std::ftell(in.get()), c.position) << c.consumed;
  }
}

// Every symbol of a table must come back from its canonical code, whatever
// bits follow it.
void expect_decodes(const std::vector<uint8_t>& lengths, unsigned tb) {
  unsigned n = static_cast<unsigned>(lengths.size());
  std::vector<uint16_t> table(1u << tb);
  ASSERT_TRUE(make_decode_table(n, lengths.data(), tb, table.data()));
  std::vector<unsigned> codes = lzhtest::canonical_codes(lengths);
  for (unsigned s = 0; s < n; ++s) {
    unsigned l = lengths[s];
    if (l == 0) continue;
    for (unsigned tail : {0u, 0xFFFFu, 0x5A5Au}) {
      uint16_t w = static_cast<uint16_t>(codes[s] << (16 - l) | (tail & ((1u << (16 - l)) - 1)));
      ASSERT_EQ(decode_symbol(w, n, tb, table.data()), s) << "length " << l;
    }
  }
}

TEST(LzhDecodeTable, TwoSymbolsOfLengthOne) {
  std::vector<uint8_t> lengths = {0, 1, 0, 1};
  uint16_t table[256];
  ASSERT_TRUE(make_decode_table(4, lengths.data(), 8, table));
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 128 ? 1 : 3) << i;
}

TEST(LzhDecodeTable, LengthsOneTwoThreeThree) {
  std::vector<uint8_t> lengths = {1, 2, 3, 3};
  EXPECT_EQ(lzhtest::canonical_codes(lengths), (std::vector<unsigned>{0, 2, 6, 7}));
  uint16_t table[256];
  ASSERT_TRUE(make_decode_table(4, lengths.data(), 8, table));
  EXPECT_EQ(table[0x00], 0);
  EXPECT_EQ(table[0x7F], 0);
  EXPECT_EQ(table[0x80], 1);
  EXPECT_EQ(table[0xBF], 1);
  EXPECT_EQ(table[0xC0], 2);
  EXPECT_EQ(table[0xE0], 3);
  EXPECT_EQ(table[0xFF], 3);
}

TEST(LzhDecodeTable, CodesLongerThanTheTableWalkTheTree) {
  // Lengths 1 to 15 and two of 16 over the first symbols, and the same
  // spread over a full 510-symbol alphabet with most symbols absent.
  std::vector<uint8_t> skewed;
  for (unsigned l = 1; l <= 15; ++l) skewed.push_back(static_cast<uint8_t>(l));
  skewed.push_back(16);
  skewed.push_back(16);
  expect_decodes(skewed, 8);
  expect_decodes(skewed, 12);
  std::vector<uint8_t> wide(510);
  for (size_t i = 0; i < skewed.size(); ++i) wide[509 - 29 * i] = skewed[i];
  expect_decodes(wide, 12);
  std::vector<uint8_t> small(19);
  for (size_t i = 0; i < 17; ++i) small[(i * 7) % 19] = skewed[i];
  expect_decodes(small, 8);
}

TEST(LzhDecodeTable, RandomCompleteCodes) {
  // Complete codes grown by splitting random leaves, up to length 16.
  std::mt19937 rng(11);
  for (unsigned n : {19u, 14u, 510u}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> leaves = {1, 1};
      unsigned target = 2 + rng() % (n - 1);
      while (leaves.size() < target) {
        size_t i = rng() % leaves.size();
        if (leaves[i] == 16) continue;
        ++leaves[i];
        leaves.push_back(leaves[i]);
      }
      std::vector<uint8_t> lengths(n);
      std::vector<unsigned> slots(n);
      for (unsigned s = 0; s < n; ++s) slots[s] = s;
      std::shuffle(slots.begin(), slots.end(), rng);
      for (size_t i = 0; i < leaves.size(); ++i) lengths[slots[i]] = leaves[i];
      expect_decodes(lengths, n == 510 ? 12 : 8);
    }
  }
}

TEST(LzhDecodeTable, IncompleteOrOversubscribedListsAreRejectedUntouched) {
  struct {
    const char* what;
    std::vector<uint8_t> lengths;
  } cases[] = {
      {"no lengths", std::vector<uint8_t>(19)},
      {"one symbol of length 1", {1, 0, 0}},
      {"space left", {1, 2, 3}},
      {"oversubscribed", {1, 1, 1}},
      {"length 17", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}},
      {"length 255", {1, 255}},
      {"sum a multiple of 65536", std::vector<uint8_t>(32, 4)},
  };
  for (const auto& c : cases) {
    uint16_t table[4096];
    for (uint16_t& e : table) e = 0xBEEF;
    unsigned n = static_cast<unsigned>(c.lengths.size());
    EXPECT_FALSE(make_decode_table(n, c.lengths.data(), 8, table)) << c.what;
    EXPECT_FALSE(make_decode_table(n, c.lengths.data(), 12, table)) << c.what;
    for (uint16_t e : table) ASSERT_EQ(e, 0xBEEF) << c.what;
  }
}

TEST(LzhDecodeTableDeathTest, BadListEndsTheRun) {
  uint8_t lengths[4] = {1, 2, 3, 0};
  uint16_t table[256];
  EXPECT_EXIT(build_decode_table(4, lengths, 8, table), testing::ExitedWithCode(1), "");
}

}  // namespace
