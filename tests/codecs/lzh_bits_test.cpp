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

}  // namespace
