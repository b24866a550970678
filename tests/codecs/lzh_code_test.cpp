// The bit writer and the Huffman code builder.

#include "codecs/lzh_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Collects everything a bit writer hands to its stream.
class memory_stream {
 public:
  memory_stream() : file_(open_memstream(&data_, &size_)) {}
  ~memory_stream() {
    std::fclose(file_);
    std::free(data_);
  }
  stream get() const { return file_; }
  std::vector<uint8_t> bytes() {
    std::fflush(file_);
    return {data_, data_ + size_};
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// Reads fields most significant bit first, zeros past the end.
unsigned read_field(const std::vector<uint8_t>& bytes, size_t& bit, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i, ++bit) {
    unsigned b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0;
    v = v << 1 | b;
  }
  return v;
}

TEST(BitWriter, PacksFieldsMostSignificantBitFirst) {
  memory_stream out;
  start_bit_writer(out.get());
  write_bits(0, 0);
  EXPECT_EQ(bit_writer_pending().free_positions, 8);
  write_bits(3, 5);
  write_bits(8, 0x9C);
  write_bits(0, 0);
  write_bits(2, 3);
  flush_bit_writer();
  EXPECT_EQ(out.bytes(), std::vector<uint8_t>{0xB3});
  bit_writer_state state = bit_writer_pending();
  EXPECT_EQ(state.pending, 0x98);  // 10011 and three free positions
  EXPECT_EQ(state.free_positions, 3);

  std::vector<uint8_t> all = {0xB3, state.pending};
  size_t bit = 0;
  EXPECT_EQ(read_field(all, bit, 3), 5u);
  EXPECT_EQ(read_field(all, bit, 8), 0x9Cu);
  EXPECT_EQ(read_field(all, bit, 2), 3u);
}

// Many fields of every width, across the writer's internal buffer: the bytes
// are the bit string of the fields, and the partial byte stays pending.
TEST(BitWriter, LongSequencesMatchTheBitString) {
  std::mt19937 rng(7);
  std::vector<std::pair<int, unsigned>> fields;
  size_t total_bits = 0;
  for (int i = 0; i < 20000; ++i) {
    int n = static_cast<int>(rng() % 17);
    unsigned v = n ? rng() & ((1u << n) - 1) : 0;
    fields.emplace_back(n, v);
    total_bits += static_cast<size_t>(n);
  }
  memory_stream out;
  start_bit_writer(out.get());
  for (auto [n, v] : fields) write_bits(n, v);
  flush_bit_writer();
  std::vector<uint8_t> bytes = out.bytes();
  ASSERT_EQ(bytes.size(), total_bits / 8);
  bit_writer_state state = bit_writer_pending();
  EXPECT_EQ(state.free_positions, static_cast<int>(8 - total_bits % 8));
  bytes.push_back(state.pending);
  size_t bit = 0;
  for (auto [n, v] : fields) ASSERT_EQ(read_field(bytes, bit, n), v);
}

struct code_result {
  uint16_t root;
  std::vector<int> lengths;
  std::vector<int> codes;  // -1 for unused symbols
  std::string err;
};

code_result build(std::vector<uint16_t> freq) {
  int n = static_cast<int>(freq.size());
  freq.resize(static_cast<size_t>(2 * n - 1));
  std::vector<uint8_t> lengths(static_cast<size_t>(n), 0xEE);
  std::vector<uint16_t> codes(static_cast<size_t>(n), 0xEEEE);
  testing::internal::CaptureStderr();
  uint16_t root = build_code(n, freq.data(), lengths.data(), codes.data());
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
  EXPECT_EQ(build_code(4, freq.data(), lengths.data(), codes.data()), 2);
  EXPECT_EQ(lengths, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(codes[2], 0);
}

TEST(BuildCode, TwoSymbolsGetOneBitEach) {
  code_result r = build({0, 5, 0, 0, 1});
  EXPECT_EQ(r.root, 5);
  EXPECT_EQ(r.lengths, (std::vector<int>{0, 1, 0, 0, 1}));
  EXPECT_EQ(r.codes, (std::vector<int>{-1, 0, -1, -1, 1}));
}

TEST(BuildCode, CanonicalCodesFollowLengthAndSymbolOrder) {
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
    for (auto& f : freq) f = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() % (round < 25 ? 30 : 3000));
    code_result r = build(freq);
    uint32_t kraft = 0;
    int used = 0;
    for (int len : r.lengths) {
      if (len) kraft += 1u << (16 - len), ++used;
    }
    if (used < 2) continue;
    ASSERT_EQ(kraft, 65536u);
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

}  // namespace
