// The method-2 bit reader and bit writer.

#include "codecs/lzh_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzh_decode_support.h"

namespace {

using lzhtest::bit_sink;

// A read-only stream holding bytes, and a bit reader started on it; the
// stream is closed at destruction.
class input_file {
 public:
  explicit input_file(const std::string& bytes) : f_(std::tmpfile()), source_(f_) {
    std::fwrite(bytes.data(), 1, bytes.size(), f_);
    std::rewind(f_);
    reader.start(source_, block_.data());
  }
  ~input_file() { std::fclose(f_); }
  FILE* get() const { return f_; }

  bit_reader reader;

 private:
  FILE* f_;
  file_source source_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(bit_reader::block_bytes);
};

TEST(LzhBitReader, EmptyStreamReadsZeros) {
  input_file in("");
  bit_reader& r = in.reader;
  EXPECT_EQ(r.window(), 0);
  for (unsigned n = 0; n <= 16; ++n) EXPECT_EQ(r.take(n), 0u);
  EXPECT_EQ(r.window(), 0);
}

TEST(LzhBitReader, ReadsFieldsAcrossByteBoundaries) {
  // 0xB3 then the pending bits 10011 completed by zeros: 5, 0x9C, 3.
  input_file in(std::string("\xB3\x98", 2));
  bit_reader& r = in.reader;
  EXPECT_EQ(r.window(), 0xB398);
  EXPECT_EQ(r.take(0), 0u);
  EXPECT_EQ(r.window(), 0xB398);
  EXPECT_EQ(r.take(3), 5u);
  EXPECT_EQ(r.take(8), 0x9Cu);
  EXPECT_EQ(r.take(2), 3u);
  EXPECT_EQ(r.window(), 0);
  r.skip(0);
  EXPECT_EQ(r.take(16), 0u);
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
  bit_reader& r = in.reader;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].first) {
      ASSERT_EQ(r.window() >> (16 - fields[i].first), fields[i].second) << i;
    }
    if (i % 3 == 0) {
      r.skip(fields[i].first);
    } else {
      ASSERT_EQ(r.take(fields[i].first), fields[i].second) << i;
    }
  }
  EXPECT_EQ(r.take(16), 0u);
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
    for (unsigned left = c.consumed; left > 0;) {
      unsigned n = left < 16 ? left : 16;
      in.reader.skip(n);
      left -= n;
    }
    in.reader.finish();
    EXPECT_EQ(std::ftell(in.get()), c.position) << c.consumed;
  }
}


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
  memory_sink out;
  bit_writer w;
  w.start(out);
  w.put(0, 0);
  EXPECT_EQ(w.pending().free_positions, 8);
  w.put(3, 5);
  w.put(8, 0x9C);
  w.put(0, 0);
  w.put(2, 3);
  w.flush();
  EXPECT_EQ(out.bytes(), std::vector<uint8_t>{0xB3});
  bit_writer::pending_byte state = w.pending();
  EXPECT_EQ(state.bits, 0x98);  // 10011 and three free positions
  EXPECT_EQ(state.free_positions, 3);

  std::vector<uint8_t> all = {0xB3, state.bits};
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
  memory_sink out;
  bit_writer w;
  w.start(out);
  for (auto [n, v] : fields) w.put(n, v);
  w.flush();
  std::vector<uint8_t> bytes = out.bytes();
  ASSERT_EQ(bytes.size(), total_bits / 8);
  bit_writer::pending_byte state = w.pending();
  EXPECT_EQ(state.free_positions, static_cast<int>(8 - total_bits % 8));
  bytes.push_back(state.bits);
  size_t bit = 0;
  for (auto [n, v] : fields) ASSERT_EQ(read_field(bytes, bit, n), v);
}

}  // namespace
