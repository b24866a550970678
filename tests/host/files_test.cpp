#include "host/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_qob.h"
#include "support/temp_stream.h"

using qobtest::scratch_dir;
using qobtest::stream_with;

TEST(Streams, PositionsBeyondThirtyTwoBitsAreRefused) {
  FILE* f = stream_with("0123456789");
  // A sparse file just past 4 GiB: its end is not a position of the format.
  ASSERT_EQ(ftruncate(fileno(f), int64_t{1} << 32 | 5), 0);

  EXPECT_EQ(seek_file(f, 0xFFFFFFFF, 0), 0);
  EXPECT_EQ(tell_file(f), 0xFFFFFFFF);
  EXPECT_EQ(seek_file(f, 0x100000000, 0), -1);
  EXPECT_EQ(seek_file(f, -1, 0), -1);
  EXPECT_EQ(tell_file(f), 0xFFFFFFFF);

  EXPECT_EQ(seek_file(f, 1, 1), -1);
  EXPECT_EQ(tell_file(f), 0xFFFFFFFF) << "a refused seek keeps the position";
  EXPECT_EQ(seek_file(f, 0, 2), -1);
  EXPECT_EQ(tell_file(f), 0xFFFFFFFF);
  EXPECT_EQ(seek_file(f, -6, 2), 0);
  EXPECT_EQ(tell_file(f), 0xFFFFFFFF);
  EXPECT_EQ(seek_file(f, -10, 1), 0);
  EXPECT_EQ(tell_file(f), 0xFFFFFFF5);
  EXPECT_EQ(seek_file(f, 0, 3), -1);

  EXPECT_EQ(stream_size(f), (int64_t{1} << 32) + 5);
  EXPECT_FALSE(fits_in_archive(static_cast<uint64_t>(stream_size(f))));
  EXPECT_TRUE(fits_in_archive(0xFFFFFFFF));

  // Reading over the limit leaves a position tell cannot report.
  ASSERT_EQ(seek_file(f, 0xFFFFFFFF, 0), 0);
  char byte;
  EXPECT_EQ(read_block(f, &byte, 1), 1u);
  EXPECT_EQ(tell_file(f), -1);
  std::fclose(f);
}

TEST(Streams, FileExistsOpensAndClosesAgain) {
  file_system fs;
  EXPECT_FALSE(fs.file_exists("/nonexistent/dir/file"));
  EXPECT_TRUE(fs.file_exists("/dev/null"));
}

TEST(Streams, AFileClosesItsStreamWhenItGoes) {
  scratch_dir dir;
  std::string path = dir.write("f", "").string();
  int fd = -1;
  {
    file f(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(f);
    fd = fileno(f.get());
    f.use_large_buffer();
    write_block(f.get(), "kept", 4);
    file moved = std::move(f);
    EXPECT_FALSE(f);
    EXPECT_TRUE(moved);
  }
  // Closed, and its buffered bytes written out.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(dir.read("f"), "kept");
}

TEST(Streams, WritesStopWhereTheRoomEnds) {
  FILE* limited = stream_with("");
  FILE* other = stream_with("");
  set_write_room(limited, 10);
  EXPECT_EQ(write_block(limited, "0123456", 7), 7u);
  EXPECT_EQ(write_block(other, "unlimited", 9), 9u);
  EXPECT_FALSE(write_room_exhausted());
  EXPECT_EQ(write_block(limited, "789abc", 6), 3u) << "what fits is written";
  EXPECT_TRUE(write_room_exhausted());
  EXPECT_EQ(write_block(limited, "d", 1), 0u);

  set_write_room(nullptr, 0);
  EXPECT_FALSE(write_room_exhausted());
  EXPECT_EQ(write_block(limited, "def", 3), 3u);
  EXPECT_EQ(qobtest::contents(limited), "0123456789def");
  std::fclose(limited);
  std::fclose(other);
}

TEST(Truncate, CutsTheFileAtTheStreamPosition) {
  scratch_dir dir;
  std::string data(100, '\0');
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>('a' + i % 26);
  std::string path = dir.write("f", data).string();
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_EQ(fseek(f, 40, SEEK_SET), 0);
  // A pending write is part of what stays.
  std::fputs("XY", f);
  truncate_file(f);
  std::fclose(f);
  EXPECT_EQ(dir.read("f"), data.substr(0, 40) + "XY");
}

// Blocks from all over memory land back to back at the offset, more of them
// than one call to the system takes, empty ones among them; the stream
// neither moves nor sees them in its buffer.
TEST(WriteBlocksAt, GathersBlocksPastTheSystemsLimit) {
  scratch_dir dir;
  std::string path = dir.write("f", "0123456789abcdef").string();
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, 3, SEEK_SET), 0);
  std::vector<std::string> pieces;
  for (int i = 0; i < 2500; ++i) pieces.push_back(std::string(static_cast<size_t>(i % 7), 'a' + i % 26));
  std::vector<iovec> blocks;
  std::string joined;
  for (std::string& p : pieces) {
    blocks.push_back({p.data(), p.size()});
    joined += p;
  }
  EXPECT_EQ(write_blocks_at(f, 10, blocks), joined.size());
  EXPECT_EQ(ftello(f), 3);
  std::fclose(f);
  EXPECT_EQ(dir.read("f"), "0123456789" + joined);
}

// Across a page boundary the bytes go in through a mapping, elsewhere by a
// write; either way the file and the stream both show them afterwards, and
// a write still waiting in the stream goes out first.
TEST(OverwriteInPlace, ReplacesTheBytesWhereverTheyLieAndTheStreamSeesThem) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  struct row {
    int64_t pos;
    size_t n;
    const char* what;
  };
  const row rows[] = {
      {100, 26, "inside the first page"},
      {page - 10, 26, "across the first page boundary"},
      {2 * page - 1, 2, "one byte on each side of a boundary"},
      {3 * page - 20, 26, "running 6 bytes past the end"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    std::string data(static_cast<size_t>(3 * page - 14), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::string path = dir.write("f", data).string();
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // The stream's buffer holds the old bytes, and a write of its own.
    char old[64];
    ASSERT_EQ(fseeko(f, r.pos, SEEK_SET), 0);
    ASSERT_EQ(std::fread(old, 1, 1, f), 1u);
    ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
    std::fputs("QQ", f);
    const std::string fresh(r.n, '#');
    ASSERT_TRUE(overwrite_in_place(f, r.pos, fresh.data(), fresh.size()));
    EXPECT_EQ(ftello(f), r.pos + static_cast<int64_t>(r.n));
    std::string expected = data;
    expected.replace(0, 2, "QQ");
    if (expected.size() < r.pos + r.n) expected.resize(r.pos + r.n);
    expected.replace(static_cast<size_t>(r.pos), r.n, fresh);
    ASSERT_EQ(fseeko(f, r.pos, SEEK_SET), 0);
    std::string seen(r.n, '\0');
    EXPECT_EQ(std::fread(seen.data(), 1, r.n, f), r.n);
    EXPECT_EQ(seen, fresh);
    std::fclose(f);
    EXPECT_EQ(dir.read("f"), expected);
  }
}

TEST(Rename, NeverReplacesAnExistingFile) {
  scratch_dir dir;
  file_system fs;
  std::string a = dir.write("a", "first").string();
  std::string b = dir.write("b", "second").string();
  EXPECT_EQ(fs.rename_file(b.c_str(), a.c_str()), -1);
  EXPECT_EQ(dir.read("a"), "first");
  EXPECT_EQ(dir.read("b"), "second");

  std::string c = (dir / "c").string();
  EXPECT_EQ(fs.rename_file(c.c_str(), a.c_str()), 0);
  EXPECT_FALSE(dir.exists("a"));
  EXPECT_EQ(dir.read("c"), "first");

  std::string missing = (dir / "missing").string();
  EXPECT_EQ(fs.rename_file(a.c_str(), missing.c_str()), -1);
}
