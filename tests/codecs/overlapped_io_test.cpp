// Reading ahead and writing behind change nothing the coder sees: the same
// bytes end at the same place, a read that fails still fails, and the inner
// sink gets the coder's writes one for one, a failing one told by its index.

#include "codecs/overlapped_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/lzw_decode.h"
#include "support/datagen.h"
#include "support/entry_data.h"
#include "codecs/byte_io_support.h"
#include "support/temp_stream.h"

namespace {

using qobtest::read_all;

// Remembers every write, and refuses the one of a given index.
class recording_sink final : public byte_sink {
 public:
  explicit recording_sink(size_t refuse = SIZE_MAX) : refuse_(refuse) {}
  bool write(const void* data, size_t count) override {
    if (sizes.size() == refuse_) return false;
    sizes.push_back(count);
    bytes.append(static_cast<const char*>(data), count);
    return true;
  }
  std::vector<size_t> sizes;
  std::string bytes;

 private:
  size_t refuse_;
};

TEST(ReadAheadSource, GivesTheBytesOfItsLimitInAnyPieces) {
  const std::string data = qobtest::letters(100000, 5, 256);
  struct {
    uint64_t limit;
    size_t block;
    size_t piece;
  } cases[] = {{100000, 4096, 1000}, {100000, 4096, 4096}, {100000, 1000, 7}, {99999, 333, 50000},
               {5000, 4096, 9000},   {0, 4096, 10},        {200000, 65536, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " in blocks of " + std::to_string(c.block));
    memory_source inner(data.data(), data.size());
    read_ahead_source ahead(inner, c.limit, c.block);
    EXPECT_EQ(ahead.size_hint(), static_cast<int64_t>(std::min<uint64_t>(c.limit, data.size())));
    EXPECT_EQ(read_all(ahead, c.piece), data.substr(0, c.limit));
    EXPECT_EQ(ahead.size_hint(), 0);
    EXPECT_FALSE(ahead.failed());
  }
}

// Bytes given back come again, within the block being read; a read that
// failed shows once the reader gets there.
TEST(ReadAheadSource, GivesBackAndTellsAFailedRead) {
  const std::string data = "0123456789abcdef";
  memory_source inner(data.data(), data.size());
  read_ahead_source ahead(inner, data.size(), 8);
  char b[6];
  ASSERT_EQ(ahead.read(b, 6), 6u);
  EXPECT_FALSE(ahead.unread(7));
  ASSERT_TRUE(ahead.unread(2));
  EXPECT_EQ(read_all(ahead, 5), "456789abcdef");
  ASSERT_TRUE(ahead.unread(3));  // at the very end, too
  EXPECT_EQ(read_all(ahead, 5), "def");

  std::string path = testing::TempDir() + "read_ahead_writeonly";
  FILE* unreadable = std::fopen(path.c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  file_source failing(unreadable);
  read_ahead_source failing_ahead(failing, 100, 8);
  EXPECT_EQ(failing_ahead.read(b, sizeof b), 0u);
  EXPECT_TRUE(failing_ahead.failed());
  std::fclose(unreadable);
}

TEST(WriteBehindSink, HandsOnEveryWriteAsItWasMade) {
  for (size_t block : {size_t{10}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(block);
    recording_sink inner;
    std::vector<size_t> sizes;
    std::string bytes;
    {
      write_behind_sink behind(inner, block);
      for (size_t i = 0; i < 300; ++i) {
        const size_t n = (i * 37) % 5000;
        const std::string piece = qobtest::letters(n, i, 26);
        ASSERT_TRUE(behind.write(piece.data(), piece.size()));
        sizes.push_back(n);
        bytes += piece;
      }
      EXPECT_TRUE(behind.finish());
      EXPECT_EQ(behind.writes(), 300u);
      EXPECT_EQ(behind.failed_write(), write_behind_sink::no_write);
    }
    EXPECT_EQ(inner.sizes, sizes);
    EXPECT_EQ(inner.bytes, bytes);
  }
}

// The first write that fails is told by its index and size; nothing after
// it reaches the inner sink, and the coder's writes fail from then on.
TEST(WriteBehindSink, AFailedWriteIsToldAndStopsTheRest) {
  for (size_t refuse : {size_t{0}, size_t{3}, size_t{99}}) {
    SCOPED_TRACE(refuse);
    recording_sink inner(refuse);
    write_behind_sink behind(inner, 1000);
    bool refused = false;
    size_t made = 0;
    for (size_t i = 0; i < 100 && !refused; ++i) {
      const std::string piece(100 + i, 'x');
      refused = !behind.write(piece.data(), piece.size());
      if (!refused) ++made;
    }
    EXPECT_FALSE(behind.finish());
    EXPECT_EQ(behind.failed_write(), refuse);
    EXPECT_EQ(behind.failed_write_size(), 100 + refuse);
    EXPECT_EQ(inner.sizes.size(), refuse);
    EXPECT_GE(made, refuse + 1);
    EXPECT_FALSE(behind.write("y", 1));
  }
}

// A decoder between the two gives the bytes it gives between plain ones.
TEST(ReadAheadSource, ADecoderBetweenThemGivesTheSameBytes) {
  const std::string data = qobtest::word_text(3 << 20, 11);
  const std::string packed = qobtest::encoded(1, data);
  memory_source inner(packed.data(), packed.size());
  read_ahead_source ahead(inner, packed.size(), 65536);
  memory_sink out;
  codec_result r;
  {
    write_behind_sink behind(out, 65536);
    r = lzw_decoder().decode(ahead, behind, data.size());
    EXPECT_TRUE(behind.finish());
  }
  EXPECT_EQ(r.status, codec_status::ok);
  EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), data);
}

}  // namespace
