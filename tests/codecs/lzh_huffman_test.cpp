// The Huffman code builder and the decode tables.

#include "codecs/lzh_huffman.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzh_decode_support.h"

namespace {

// Tests both directions of the Huffman code: building lengths and canonical codes from symbol
// weights, and decoding 16-bit words through a table and tree. Builder tests mostly go through
// build(), which gathers the results and the stderr text in one value, then compare exact lengths
// or add up the code space used. Decoder tests build a table from a list of lengths, then read its
// entries directly or send each code through expect_decodes(). Random rounds use fixed seeds, so a
// failure repeats.
struct code_result {
  uint16_t root;
  std::vector<int> lengths;
  std::vector<int> codes;  // -1 for unused symbols
  std::string err;
};

// Gives the builder room for a whole tree: n leaves and up to n - 1 inner nodes, hence 2n - 1
// weights. The 0xEE and 0xEEEE fill makes an entry left unwritten show up in a comparison.
code_result build(std::vector<uint16_t> freq) {
  int n = static_cast<int>(freq.size());
  freq.resize(static_cast<size_t>(2 * n - 1));
  std::vector<uint8_t> lengths(static_cast<size_t>(n), 0xEE);
  std::vector<uint16_t> codes(static_cast<size_t>(n), 0xEEEE);
  testing::internal::CaptureStderr();
  uint16_t root = code_builder().build_code(n, freq.data(), lengths.data(), codes.data());
  code_result r{root, {}, {}, testing::internal::GetCapturedStderr()};
  for (int s = 0; s < n; ++s) {
    r.lengths.push_back(lengths[s]);
    r.codes.push_back(lengths[s] ? codes[s] : -1);
  }
  return r;
}

TEST(BuildCode, FewerThanTwoSymbolsGiveNoCode) {
  code_result none = build({0, 0, 0, 0});
  EXPECT_EQ(none.root, 0);
  EXPECT_EQ(none.lengths, std::vector<int>(4, 0));

  std::vector<uint16_t> freq = {0, 0, 9, 0};
  freq.resize(7);
  std::vector<uint8_t> lengths(4, 0xEE);
  std::vector<uint16_t> codes(4, 0xEEEE);
  // Called directly because build() reports -1 for a symbol of length 0. A lone symbol is its own
  // root, 2, and gets code 0 with no bits.
  EXPECT_EQ(code_builder().build_code(4, freq.data(), lengths.data(), codes.data()), 2);
  EXPECT_EQ(lengths, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(codes[2], 0);
}

TEST(BuildCode, TwoSymbolsGetOneBitEach) {
  code_result r = build({0, 5, 0, 0, 1});
  // Inner nodes are numbered from n up, so the single merge among 5 symbols gives root 5.
  EXPECT_EQ(r.root, 5);
  EXPECT_EQ(r.lengths, (std::vector<int>{0, 1, 0, 0, 1}));
  EXPECT_EQ(r.codes, (std::vector<int>{-1, 0, -1, -1, 1}));
}

TEST(BuildCode, CanonicalCodesFollowLengthAndSymbolOrder) {
  // 1 + 2 makes node 4, 3 + 4 node 5, and 7 + 8 node 6, the root.
  code_result r = build({8, 4, 2, 1});
  EXPECT_EQ(r.lengths, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(r.codes, (std::vector<int>{0b0, 0b10, 0b110, 0b111}));
  EXPECT_EQ(r.root, 6);
  EXPECT_TRUE(r.err.empty());

  // Equal weights: the heap's tie rules decide the order in which symbols
  // leave it (0, then 2, the last entry moved to the top, then 1), and the
  // first to leave get the longest codes.
  code_result ties = build({1, 1, 1});
  EXPECT_EQ(ties.lengths, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(ties.codes, (std::vector<int>{0b10, 0b0, 0b11}));
}

TEST(BuildCode, DeepTreesAreLimitedToSixteenBits) {
  // Fibonacci weights make a chain 19 levels deep: three units of excess.
  std::vector<uint16_t> fib = {1, 1};
  while (fib.size() < 20) fib.push_back(static_cast<uint16_t>(fib[fib.size() - 1] + fib[fib.size() - 2]));
  code_result r = build(fib);
  EXPECT_EQ(r.err, "171717");
  // In units of 1/65536, one code each of lengths 1 to 15 takes 65534, and the five deeper leaves,
  // cut to 16 bits, take 5: three too many. The expected list has no length 14 and takes 6 + 2 +
  // 65528 = 65536.
  std::vector<int> expected = {16, 16, 16, 16, 16, 16, 15};
  for (int l = 13; l >= 1; --l) expected.push_back(l);
  EXPECT_EQ(r.lengths, expected);

  // The same shape spread over the literal/length alphabet, 21 levels deep:
  // five units of excess, and still a complete code within 16 bits.
  std::vector<uint16_t> wide(510, 0);
  fib = {1, 1};
  while (fib.size() < 22) fib.push_back(static_cast<uint16_t>(fib[fib.size() - 1] + fib[fib.size() - 2]));
  for (size_t i = 0; i < fib.size(); ++i) wide[i * 23] = fib[i];
  code_result w = build(wide);
  EXPECT_EQ(w.err, "1717171717");
  // A code of length l covers 2^(16 - l) of the 65536 possible 16-bit words, so a complete code
  // adds up to exactly 65536.
  uint32_t kraft = 0;
  for (size_t s = 0; s < wide.size(); ++s) {
    int len = w.lengths[s];
    ASSERT_EQ(len != 0, wide[s] != 0);
    ASSERT_LE(len, 16);
    if (len) kraft += 1u << (16 - len);
  }
  EXPECT_EQ(kraft, 65536u);
}

// Random weights over the largest alphabet: always a complete prefix code
// whose codes, read as bit strings, are distinct and rise with the symbol
// within one length.
TEST(BuildCode, RandomWeightsGiveCompleteCanonicalCodes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::vector<uint16_t> freq(510);
    // About a quarter of the symbols are unused; weights below 30 in the first 25 rounds produce
    // many ties.
    for (auto& f : freq) f = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() % (round < 25 ? 30 : 3000));
    code_result r = build(freq);
    uint32_t kraft = 0;
    int used = 0;
    for (int len : r.lengths) {
      if (len) kraft += 1u << (16 - len), ++used;
    }
    if (used < 2) continue;
    ASSERT_EQ(kraft, 65536u);
    // The last code seen for each length, 1 to 16; starting at -1 lets a first code of 0 pass.
    std::vector<int> last_code(17, -1);
    for (int s = 0; s < 510; ++s) {
      int len = r.lengths[static_cast<size_t>(s)];
      if (!len) continue;
      ASSERT_GT(r.codes[static_cast<size_t>(s)], last_code[static_cast<size_t>(len)]);
      last_code[static_cast<size_t>(len)] = r.codes[static_cast<size_t>(s)];
      ASSERT_LT(r.codes[static_cast<size_t>(s)], 1 << len);
    }
  }
}

// Every symbol of a table must come back from its canonical code, whatever
// bits follow it.
void expect_decodes(const std::vector<uint8_t>& lengths, unsigned tb) {
  unsigned n = static_cast<unsigned>(lengths.size());
  std::vector<uint16_t> table(1u << tb);
  decode_tree_nodes tree;
  ASSERT_TRUE(make_decode_table(n, lengths.data(), tb, table.data(), tree));
  std::vector<unsigned> codes = lzhtest::canonical_codes(lengths);
  for (unsigned s = 0; s < n; ++s) {
    unsigned l = lengths[s];
    if (l == 0) continue;
    for (unsigned tail : {0u, 0xFFFFu, 0x5A5Au}) {
      // The code fills the top l bits and the tail the rest: code 110 of length 3 gives 0xC000,
      // 0xDFFF and 0xDA5A.
      uint16_t w = static_cast<uint16_t>(codes[s] << (16 - l) | (tail & ((1u << (16 - l)) - 1)));
      ASSERT_EQ(decode_symbol(w, n, tb, table.data(), tree), s) << "length " << l;
    }
  }
}

TEST(LzhDecodeTable, TwoSymbolsOfLengthOne) {
  std::vector<uint8_t> lengths = {0, 1, 0, 1};
  uint16_t table[256];
  decode_tree_nodes tree;
  ASSERT_TRUE(make_decode_table(4, lengths.data(), 8, table, tree));
  // The index is the top 8 bits of the word. Code 0 owns the 128 entries with a clear top bit,
  // code 1 the other 128, and the absent symbols none.
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 128 ? 1 : 3) << i;
}

TEST(LzhDecodeTable, LengthsOneTwoThreeThree) {
  std::vector<uint8_t> lengths = {1, 2, 3, 3};
  EXPECT_EQ(lzhtest::canonical_codes(lengths), (std::vector<unsigned>{0, 2, 6, 7}));
  uint16_t table[256];
  decode_tree_nodes tree;
  ASSERT_TRUE(make_decode_table(4, lengths.data(), 8, table, tree));
  // A code of length l fills 2^(8 - l) neighbouring entries: 128, then 64 from 0x80, then 32 each
  // from 0xC0 and 0xE0.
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
  // An 8-bit table leaves lengths 9 to 16 to the tree, a 12-bit one only 13 to 16.
  expect_decodes(skewed, 8);
  expect_decodes(skewed, 12);
  std::vector<uint8_t> wide(510);
  for (size_t i = 0; i < skewed.size(); ++i) wide[509 - 29 * i] = skewed[i];
  expect_decodes(wide, 12);
  std::vector<uint8_t> small(19);
  // 7 and 19 share no factor, so the 17 places are distinct; symbols 5 and 12 stay absent.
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
        // One leaf of length l becomes two of l + 1, which cover the same share of the code space,
        // so the code stays complete after each split.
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
      {"space left, one symbol absent", {1, 2, 3, 0}},
      {"oversubscribed", {1, 1, 1}},
      {"length 17", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}},
      {"length 255", {1, 255}},
      {"sum a multiple of 65536", std::vector<uint8_t>(32, 4)},
  };
  // The length 17 list adds up to a complete code and is wrong only in its depth. The 32 fours
  // take 32 * 4096 = 131072 units, which a 16-bit sum would see as 0.
  for (const auto& c : cases) {
    uint16_t table[4096];
    // The marker reveals any write made before a list is refused; 4096 entries are enough for both
    // the 8-bit and the 12-bit call.
    for (uint16_t& e : table) e = 0xBEEF;
    decode_tree_nodes tree;
    for (uint16_t& e : tree.left) e = 0xBEEF;
    for (uint16_t& e : tree.right) e = 0xBEEF;
    unsigned n = static_cast<unsigned>(c.lengths.size());
    EXPECT_FALSE(make_decode_table(n, c.lengths.data(), 8, table, tree)) << c.what;
    EXPECT_FALSE(make_decode_table(n, c.lengths.data(), 12, table, tree)) << c.what;
    for (uint16_t e : table) ASSERT_EQ(e, 0xBEEF) << c.what;
    for (uint16_t e : tree.left) ASSERT_EQ(e, 0xBEEF) << c.what;
    for (uint16_t e : tree.right) ASSERT_EQ(e, 0xBEEF) << c.what;
  }
}

}  // namespace
