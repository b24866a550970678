#include "archive/block_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codecs/crc16.h"
#include "host/files.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::stream_with;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// An unbuffered output stream that records the size of every write.
std::vector<size_t> write_sizes;
FILE* recording_output() {
  write_sizes.clear();
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t n) -> ssize_t {
    write_sizes.push_back(n);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(nullptr, "wb", io);
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

TEST(CopyWithCrc, CopiesCountsAndFoldsTheCrc) {
  const std::string data = pattern(40000);
  struct {
    int64_t count;
    size_t copied;
  } cases[] = {{-1, 40000}, {0, 0}, {1, 1}, {16648, 16648}, {16649, 16649}, {40000, 40000}, {-5, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.count);
    FILE* in = stream_with(data);
    FILE* out = stream_with("");
    crc16 crc;
    EXPECT_EQ(copy_with_crc(in, out, c.count, &crc), copy_ok);
    EXPECT_EQ(contents(out), data.substr(0, c.copied));
    EXPECT_EQ(crc.value(), crc16_bitwise(0, data.data(), c.copied));
    std::fclose(in);
    std::fclose(out);
  }
}

// A short copy goes in one piece; a longer one in pieces of up to the block
// limit, the rest last.
TEST(CopyWithCrc, MovesLargePiecesThenTheRest) {
  constexpr size_t limit = copy_block_limit;
  const size_t big = 2 * limit + 75712;
  struct {
    size_t input;
    int64_t count;
    std::vector<size_t> blocks;
  } cases[] = {{40000, -1, {40000}},
               {40000, 40000, {40000}},
               {40000, 16649, {16649}},
               {16648, 16648, {16648}},
               {big, -1, {limit, limit, 75712}},
               {big, static_cast<int64_t>(limit) + 1, {limit, 1}},
               {big, static_cast<int64_t>(big), {limit, limit, 75712}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " bytes, count " + std::to_string(c.count));
    const std::string data = pattern(c.input);
    FILE* in = stream_with(data);
    FILE* out = recording_output();
    ASSERT_NE(out, nullptr);
    crc16 crc;
    ASSERT_EQ(copy_with_crc(in, out, c.count, &crc), copy_ok);
    EXPECT_EQ(write_sizes, c.blocks);
    size_t copied = c.count < 0 ? c.input : static_cast<size_t>(c.count);
    EXPECT_EQ(crc.value(), crc16_bitwise(0, data.data(), copied));
    std::fclose(in);
    std::fclose(out);
  }
}

// Without a size to go by (a pipe), a copy to the end still gets every byte.
TEST(CopyWithCrc, CopiesAnInputOfUnknownSize) {
  const std::string data = pattern(3 * copy_block_limit + 5);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread feeder([&] {
    for (size_t at = 0; at < data.size();) {
      ssize_t n = write(fds[1], data.data() + at, std::min<size_t>(data.size() - at, 70000));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  FILE* in = fdopen(fds[0], "rb");
  FILE* out = stream_with("");
  crc16 crc;
  EXPECT_EQ(copy_with_crc(in, out, -1, &crc), copy_ok);
  feeder.join();
  EXPECT_EQ(contents(out), data);
  EXPECT_EQ(crc.value(), crc16_bitwise(0, data.data(), data.size()));
  std::fclose(in);
  std::fclose(out);
}

TEST(CopyWithCrc, EmptyInputCopiesNothing) {
  FILE* in = stream_with("");
  FILE* out = stream_with("");
  crc16 crc;
  EXPECT_EQ(copy_with_crc(in, out, -1, &crc), copy_ok);
  EXPECT_EQ(contents(out), "");
  std::fclose(in);
  std::fclose(out);
}

// An input that ends before the count: every byte it had is copied and
// folded, then the copy reports the short read.
TEST(CopyWithCrc, InputEndingBeforeTheCountIsAShortRead) {
  for (size_t held : {size_t{0}, size_t{100}, size_t{16648}, copy_block_limit, copy_block_limit + 9}) {
    SCOPED_TRACE(held);
    const std::string data = pattern(held);
    FILE* in = stream_with(data);
    FILE* out = stream_with("");
    crc16 crc;
    EXPECT_EQ(copy_with_crc(in, out, static_cast<int64_t>(held) + 1, &crc), copy_short_read);
    EXPECT_EQ(contents(out), data);
    EXPECT_EQ(crc.value(), crc16_bitwise(0, data.data(), data.size()));
    std::fclose(in);
    std::fclose(out);
  }
}

// A read that fails is not the end of the input: a copy to the end reports
// it, as a copy of a count does.
TEST(CopyWithCrc, AFailedReadIsAShortRead) {
  std::string path = testing::TempDir() + "block_copy_writeonly";
  FILE* unreadable = std::fopen(path.c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  FILE* out = stream_with("");
  for (int64_t count : {int64_t{-1}, int64_t{10}}) {
    crc16 crc;
    EXPECT_EQ(copy_with_crc(unreadable, out, count, &crc), copy_short_read) << count;
  }
  std::fclose(unreadable);
  std::fclose(out);
}

TEST(CopyWithCrc, FullDiskIsAShortWrite) {
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  for (int64_t count : {int64_t{-1}, int64_t{20000}, int64_t{600000}}) {
    FILE* in = stream_with(pattern(static_cast<size_t>(std::max<int64_t>(count, 20000))));
    crc16 crc;
    EXPECT_EQ(copy_with_crc(in, full, count, &crc), copy_short_write) << count;
    std::fclose(in);
  }
  std::fclose(full);
}

// The form over a source and a sink: nowhere only reads and folds, and a
// source that ends early is a short read after all it gave went out.
TEST(CopyWithCrc, SourceToSinkCopiesAndFolds) {
  const std::string data = pattern(30000);
  struct {
    int64_t count;
    size_t copied;
    int result;
  } cases[] = {{-1, 30000, copy_ok}, {0, 0, copy_ok}, {20000, 20000, copy_ok}, {30001, 30000, copy_short_read}};
  for (auto c : cases) {
    SCOPED_TRACE(c.count);
    memory_source in(data.data(), data.size());
    memory_sink out;
    crc16 crc;
    EXPECT_EQ(copy_with_crc(in, out, c.count, &crc), c.result);
    EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), data.substr(0, c.copied));
    EXPECT_EQ(crc.value(), crc16_bitwise(0, data.data(), c.copied));
    memory_source again(data.data(), data.size());
    null_sink nowhere;
    crc16 folded;
    EXPECT_EQ(copy_with_crc(again, nowhere, c.count, &folded), c.result);
    EXPECT_EQ(folded.value(), crc.value());
  }
}
