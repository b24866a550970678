/*
 * Runs copy_with_crc on temporary streams and compares the bytes written, the returned status and
 * the global running_crc with values worked out from the same input. Each test calls
 * allocate_io_buffer before it copies. Copying folds into running_crc as it stands, so a test that
 * checks the CRC sets it to 0 first.
 */
#include "archive/getfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/crcdefs.h"
#include "archive/temp_stream.h"
#include "front/qob.h"

using qobtest::contents;
using qobtest::stream_with;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term shifts the sequence from block to block, so a repeated or skipped block
  // shows: byte 0 is 0, but byte 16648 is 122.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// An unbuffered output stream that records the size of every write.
std::vector<size_t> write_sizes;
// All recorders share write_sizes and clear it when made, so only one can be in use at a time.
FILE* recording_output() {
  write_sizes.clear();
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t n) -> ssize_t {
    write_sizes.push_back(n);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(nullptr, "wb", io);
  // Without this stdio would gather or split the data, and the sizes recorded would be its own and
  // not those of the copy.
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

TEST(CopyWithCrc, CopiesCountsAndFoldsTheCrc) {
  allocate_io_buffer();
  const std::string data = pattern(40000);
  // Of the negative counts -1 copies to the end and -5 copies nothing. 16648 and 16649 lie on
  // either side of a block's end.
  struct {
    int64_t count;
    size_t copied;
  } cases[] = {{-1, 40000}, {0, 0}, {1, 1}, {16648, 16648}, {16649, 16649}, {40000, 40000}, {-5, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.count);
    FILE* in = stream_with(data);
    FILE* out = stream_with("");
    running_crc = 0;
    EXPECT_EQ(copy_with_crc(in, out, c.count, true), copy_ok);
    EXPECT_EQ(contents(out), data.substr(0, c.copied));
    EXPECT_EQ(running_crc, crc16_bitwise(0, data.data(), c.copied));
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(CopyWithCrc, CopyToEndMovesWholeBlocksThenTheRest) {
  allocate_io_buffer();
  // 40000 is 2 * 16648 + 6704, whether the end is found by count or by end of input.
  struct {
    int64_t count;
    std::vector<size_t> blocks;
  } cases[] = {{-1, {16648, 16648, 6704}}, {40000, {16648, 16648, 6704}}, {16649, {16648, 1}}};
  for (const auto& c : cases) {
    FILE* in = stream_with(pattern(40000));
    FILE* out = recording_output();
    ASSERT_NE(out, nullptr);
    running_crc = 0;
    ASSERT_EQ(copy_with_crc(in, out, c.count, false), copy_ok);
    EXPECT_EQ(running_crc, 0) << "no fold asked";
    EXPECT_EQ(write_sizes, c.blocks) << c.count;
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(CopyWithCrc, EmptyInputCopiesNothing) {
  allocate_io_buffer();
  FILE* in = stream_with("");
  FILE* out = stream_with("");
  EXPECT_EQ(copy_with_crc(in, out, -1, true), copy_ok);
  EXPECT_EQ(contents(out), "");
  std::fclose(in);
  std::fclose(out);
}

TEST(CopyWithCrc, InputEndingBeforeTheCountIsAShortReadAfterTheFirstBlock) {
  allocate_io_buffer();
  const std::string data = pattern(16648);
  FILE* in = stream_with(data);
  FILE* out = stream_with("");
  running_crc = 0;
  // The missing byte is noticed only on the second read, when the first block has already been
  // written and folded.
  EXPECT_EQ(copy_with_crc(in, out, 16649, true), copy_short_read);
  EXPECT_EQ(contents(out), data);
  EXPECT_EQ(running_crc, crc16_bitwise(0, data.data(), data.size()));
  std::fclose(in);
  std::fclose(out);
}

TEST(CopyWithCrc, FullDiskIsAShortWrite) {
  allocate_io_buffer();
  // On Linux this device opens normally and fails writes with "no space left", so the error has to
  // come out of the copy itself.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  for (int64_t count : {int64_t{-1}, int64_t{20000}}) {
    FILE* in = stream_with(pattern(20000));
    EXPECT_EQ(copy_with_crc(in, full, count, true), copy_short_write) << count;
    std::fclose(in);
  }
  std::fclose(full);
}

TEST(CopyWithCrc, NullOutputOnlyReadsAndFolds) {
  allocate_io_buffer();
  const std::string data = pattern(30000);
  FILE* in = stream_with(data);
  running_crc = 0;
  EXPECT_EQ(copy_with_crc(in, null_output, -1, true), copy_ok);
  EXPECT_EQ(running_crc, crc16_bitwise(0, data.data(), data.size()));
  // The full count is reported for data that goes nowhere, so a caller comparing counts sees no
  // short write.
  EXPECT_EQ(write_block(null_output, data.data(), 100), 100u);
  std::fclose(in);
}
