// The sources and sinks the coders read and write: where each ends, what
// giving bytes back does, and how the host's files fail.

#include "codecs/byte_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/byte_io_support.h"
#include "support/temp_stream.h"

namespace {

using qobtest::read_all;

// A bounded source ends at its limit, or where its inner source does; what
// it gives back it reads again, and the limit moves back with it.
TEST(BoundedSource, EndsAtItsLimitAndTakesBackWhatItGave) {
  const std::string data = "0123456789";
  struct {
    uint64_t limit;
    size_t piece;
    std::string read;
  } cases[] = {{0, 4, ""}, {3, 4, "012"}, {4, 4, "0123"}, {7, 3, "0123456"}, {10, 4, data},
               {99, 3, data}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    memory_source inner(data.data(), data.size());
    bounded_source bounded(inner, c.limit);
    EXPECT_EQ(read_all(bounded, c.piece), c.read);
    EXPECT_FALSE(bounded.failed());
    if (c.read.size() < 2) continue;
    ASSERT_TRUE(bounded.unread(2));
    EXPECT_EQ(read_all(bounded, c.piece), c.read.substr(c.read.size() - 2));
  }
}

TEST(MemorySource, GivesBackOnlyWhatItRead) {
  const std::string data = "abcdef";
  memory_source in(data.data(), data.size());
  char b[4];
  EXPECT_EQ(in.read(b, 4), 4u);
  EXPECT_FALSE(in.unread(5));
  EXPECT_EQ(in.position(), 4u);
  EXPECT_TRUE(in.unread(4));
  EXPECT_EQ(read_all(in, 5), data);
}

// A file source gives back by seeking; a read that fails is told from the
// end of the file.
TEST(FileSource, SeeksBackAndTellsAFailedReadFromTheEnd) {
  FILE* f = qobtest::stream_with("0123456789");
  file_source in(f);
  char b[6];
  EXPECT_EQ(in.read(b, 6), 6u);
  ASSERT_TRUE(in.unread(3));
  EXPECT_EQ(std::ftell(f), 3);
  EXPECT_EQ(read_all(in, 4), "3456789");
  EXPECT_FALSE(in.failed());
  std::fclose(f);

  std::string path = testing::TempDir() + "byte_io_writeonly";
  FILE* unreadable = std::fopen(path.c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  file_source failing(unreadable);
  EXPECT_EQ(failing.read(b, sizeof b), 0u);
  EXPECT_TRUE(failing.failed());
  std::fclose(unreadable);
}

// Sources by position read from their own offsets, side by side on one
// descriptor, and leave its position alone; a descriptor that cannot be
// read fails.
TEST(PositionedSource, ReadsFromItsOwnOffsetAndGivesBack) {
  FILE* f = qobtest::stream_with("0123456789");
  const int fd = fileno(f);
  positioned_source from3(fd, 3);
  positioned_source from7(fd, 7);
  char b[4];
  EXPECT_EQ(from3.read(b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), "3456");
  EXPECT_EQ(read_all(from7, 2), "789");
  EXPECT_FALSE(from3.unread(5));  // more than it read
  ASSERT_TRUE(from3.unread(2));
  EXPECT_EQ(read_all(from3, 3), "56789");
  EXPECT_FALSE(from3.failed());
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // where stream_with left it
  std::fclose(f);

  std::string path = testing::TempDir() + "byte_io_positioned_writeonly";
  FILE* unreadable = std::fopen(path.c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  positioned_source failing(fileno(unreadable), 0);
  EXPECT_EQ(failing.read(b, sizeof b), 0u);
  EXPECT_TRUE(failing.failed());
  std::fclose(unreadable);
}

// What a source says is left: a regular file from its position, memory
// exactly, a bound at most; a pipe and an empty file cannot tell.
TEST(SourceSizeHint, TellsTheBytesLeftWhereItKnowsThem) {
  FILE* f = qobtest::stream_with("0123456789");
  file_source file(f);
  EXPECT_EQ(file.size_hint(), 10);
  char b[4];
  ASSERT_EQ(file.read(b, 4), 4u);
  EXPECT_EQ(file.size_hint(), 6);
  bounded_source bounded(file, 3);
  EXPECT_EQ(bounded.size_hint(), 3);
  std::fclose(f);

  FILE* empty = qobtest::stream_with("");
  EXPECT_EQ(file_source(empty).size_hint(), -1);
  std::fclose(empty);
  FILE* pipe = popen("echo piped", "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(file_source(pipe).size_hint(), -1);
  pclose(pipe);

  const std::string data = "abcdef";
  memory_source memory(data.data(), data.size());
  ASSERT_EQ(memory.read(b, 4), 4u);
  EXPECT_EQ(memory.size_hint(), 2);
  EXPECT_EQ(bounded_source(memory, 5).size_hint(), 2);
}

TEST(FileSink, AShortWriteIsFalse) {
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  file_sink out(full);
  EXPECT_FALSE(out.write("x", 1));
  std::fclose(full);

  FILE* f = qobtest::stream_with("");
  file_sink to_file(f);
  EXPECT_TRUE(to_file.write("abc", 3));
  EXPECT_EQ(qobtest::contents(f), "abc");
  std::fclose(f);
}

}  // namespace
