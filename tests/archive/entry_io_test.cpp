/*
 * Checks reading, writing and patching of archive headers and directory entries, mostly on
 * temporary streams filled with bytes built here. Header tests look at the status, the stream
 * position and the bytes left in the file. Entry tests cover bad records, failed writes and a
 * pending break, which is state shared by the whole process. Rewrite tests use a stream over
 * memory that logs its writes, to tell a small patch from a whole rewrite that leaves the same
 * bytes.
 */
#include "archive/entry_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/entry_names.h"
#include "archive/format.h"
#include "host/console.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::from_hex;
using qobtest::stream_with;

namespace {

// Lets write_archive_header do the encoding, so the tests state fields rather than offsets. Bad
// values go through as given: a usable header has first and check adding up to zero in 32 bits, as
// 42 and -42 do, and type 0 marks the short form.
std::string header_bytes(uint32_t first, uint32_t check, uint8_t major, uint8_t minor,
                         uint8_t type = 1) {
  archive_header h = header_template;
  h.first_entry_pos = first;
  h.first_entry_check = check;
  h.archive_major = major;
  h.archive_minor = minor;
  h.header_type = type;
  FILE* f = stream_with("");
  write_archive_header(h, f);
  std::string bytes = contents(f);
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST(CheckArchiveHeader, ConsistentPositionsPassAndSeekToTheFirstEntry) {
  FILE* f = stream_with(header_bytes(42, static_cast<uint32_t>(-42), 2, 0) + "entry...");
  archive_header h{};
  EXPECT_TRUE(check_archive_header(h, f, false).ok());
  EXPECT_EQ(std::ftell(f), 42);
  std::fclose(f);
}

TEST(CheckArchiveHeader, UnusableHeadersFailWithTheTextToReport) {
  // Each case breaks one thing: 42 and -41 add up to 1, versions 2.1 and 3.0 are above 2.0, and
  // the last has good positions and version, so it fails only because accept_short is false.
  struct {
    const char* label;
    std::string bytes;
    bool accept_short;
    const char* message;
  } cases[] = {
      {"positions off by one", header_bytes(42, static_cast<uint32_t>(-41), 2, 0), true,
       "Archive header failed consistency check.\n"},
      {"version 2.1", header_bytes(42, static_cast<uint32_t>(-42), 2, 1), true,
       "Qob 2.1 or later is needed to fully manipulate this archive.\n"},
      {"version 3.0", header_bytes(42, static_cast<uint32_t>(-42), 3, 0), true,
       "Qob 3.0 or later is needed to fully manipulate this archive.\n"},
      {"short form refused", header_bytes(34, static_cast<uint32_t>(-34), 2, 0, 0), false,
       "Old format archive -- please pack first with P command.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FILE* f = stream_with(c.bytes);
    archive_header h{};
    status st = check_archive_header(h, f, c.accept_short);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.message(), c.message);
    std::fclose(f);
  }
}

TEST(CheckArchiveHeader, ShortFormPassesWhenAccepted) {
  FILE* f = stream_with(header_bytes(34, static_cast<uint32_t>(-34), 2, 0, 0) + "entry...");
  archive_header h{};
  EXPECT_TRUE(check_archive_header(h, f, true).ok());
  EXPECT_EQ(h.header_type, 0);
  EXPECT_EQ(std::ftell(f), 34);
  std::fclose(f);
}

TEST(CheckArchiveHeader, OlderVersionIsRewrittenAsTwoZero) {
  std::string old = header_bytes(42, static_cast<uint32_t>(-42), 1, 0) + "rest";
  FILE* f = stream_with(old);
  archive_header h{};
  EXPECT_TRUE(check_archive_header(h, f, true).ok());
  EXPECT_EQ(h.archive_major, 2);
  EXPECT_EQ(h.archive_minor, 0);
  EXPECT_EQ(std::ftell(f), 42);
  std::string now = contents(f);
  std::string expected = old;
  // Bytes 32 and 33 hold the major and minor version; comparing the whole file shows that nothing
  // else, the text after the header included, was touched.
  expected[32] = 2;
  expected[33] = 0;
  EXPECT_EQ(now, expected);
  std::fclose(f);
}

TEST(CheckArchiveHeader, FileWithoutTheTagIsNeverRewritten) {
  // An empty file reads as all zeros: positions that add up, version 0.0.
  for (std::string bytes : {std::string(), std::string(60, '\0')}) {
    // Version 0.0 is below 2.0 and would call for the rewrite seen in the test above, so it is the
    // missing tag that holds it back.
    FILE* f = stream_with(bytes);
    archive_header h{};
    EXPECT_TRUE(check_archive_header(h, f, true).ok());
    EXPECT_EQ(contents(f), bytes) << bytes.size() << " bytes";
    std::fclose(f);
  }
}

TEST(CheckArchiveHeader, NeedsNewerVersionAboveTwoZero) {
  // The major version decides first: 1.9 and 0.255 are older than 2.0 however high their minor
  // number is.
  struct {
    uint8_t major, minor;
    bool newer;
  } cases[] = {{1, 9, false}, {2, 0, false}, {2, 1, true}, {3, 0, true}, {0, 255, false}};
  for (auto c : cases) {
    archive_header h = header_template;
    h.archive_major = c.major;
    h.archive_minor = c.minor;
    EXPECT_EQ(needs_newer_version(h), c.newer) << int{c.major} << "." << int{c.minor};
  }
}

TEST(ReadEntryChecked, WrongTagOrShortReadFails) {
  // A whole record is 5 + 49 + 2 = 56 bytes, so the 50 kept for the short case end inside it.
  std::string good = from_hex("DC A7 C4 FD 02") + std::string(49, '\0') + from_hex("FC 83");
  std::string bad_tag = good;
  bad_tag[0] = '\xDD';
  struct {
    const char* label;
    std::string bytes;
    bool ok;
  } cases[] = {{"good", good, true}, {"wrong tag", bad_tag, false}, {"short", good.substr(0, 50), false}};
  for (const auto& c : cases) {
    FILE* f = stream_with(c.bytes);
    dir_entry e{};
    status st = read_entry_checked(e, f);
    EXPECT_EQ(st.ok(), c.ok) << c.label;
    EXPECT_EQ(st.message(), c.ok ? "" : "Directory entry in archive is invalid.\n") << c.label;
    std::fclose(f);
  }
}

TEST(WriteEntryChecked, WritesTheEntryAndTheEndOfTheChain) {
  FILE* f = stream_with("");
  dir_entry e = end_of_chain_entry();
  e.next_entry_pos = 99;
  EXPECT_TRUE(write_entry_checked(e, f).ok());
  EXPECT_TRUE(write_end_entry(f).ok());
  std::string bytes = contents(f);
  // Two records of 56 bytes, the second being the end entry. The 99 set above shows in the first
  // as 63 hex, lowest byte first, at offset 6.
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(bytes.substr(56),
            from_hex("DC A7 C4 FD 02") + std::string(49, '\0') + from_hex("FC 83"));
  EXPECT_EQ(bytes.substr(6, 4), from_hex("63 00 00 00"));
  std::fclose(f);
}

TEST(WriteEntryChecked, APendingBreakStopsTheWriteOneDuringItDoesNot) {
  // Must come before the raise below: without a handler, SIGINT would end the test process.
  install_break_handler();
  // An unbuffered stream whose write delivers a break, as if the user hit it
  // while the entry went out.
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t n) -> ssize_t {
    std::raise(SIGINT);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(nullptr, "wb", io);
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  clear_break();
  EXPECT_TRUE(write_entry_checked(end_of_chain_entry(), f).ok());
  // The break that came during the write is the caller's to act on or drop.
  EXPECT_TRUE(break_pending());
  EXPECT_TRUE(write_end_entry(f).interrupted());
  FILE* plain = stream_with("");
  EXPECT_TRUE(write_entry_checked(end_of_chain_entry(), plain).interrupted());
  EXPECT_TRUE(rewrite_entry(plain, 0, end_of_chain_entry()).interrupted());
  EXPECT_EQ(contents(plain), "") << "nothing is written once a break is pending";
  // A break left pending would outlive this test and stop the writes of later ones.
  clear_break();
  std::fclose(plain);
  std::fclose(f);
}

TEST(WriteEntryChecked, ShortWriteFails) {
  // A stream opened for reading refuses the write, so the failure needs no full disk.
  FILE* ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(write_entry_checked(end_of_chain_entry(), ro).message(), "I/O error or disk full.\n");
  EXPECT_EQ(write_end_entry(ro).message(), "I/O error or disk full.\n");
  std::fclose(ro);
}

namespace {

// A file in memory that records where each write reached it.
struct recorded_file {
  std::string bytes;
  // The offset the next read or write starts from; all three callbacks below move it.
  off64_t pos = 0;
  std::vector<std::pair<off64_t, size_t>> writes;  // offset, count
};

// The stream keeps a pointer to r, so r must outlive it. The stream is buffered, so r.writes holds
// what stdio passes down, and the list is complete only once the stream is closed.
FILE* open_recorded(recorded_file& r) {
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, size_t n) -> ssize_t {
    auto& f = *static_cast<recorded_file*>(c);
    size_t got = f.pos < static_cast<off64_t>(f.bytes.size())
                     ? std::min(n, f.bytes.size() - static_cast<size_t>(f.pos))
                     : 0;
    std::memcpy(buf, f.bytes.data() + f.pos, got);
    f.pos += static_cast<off64_t>(got);
    return static_cast<ssize_t>(got);
  };
  io.write = [](void* c, const char* buf, size_t n) -> ssize_t {
    auto& f = *static_cast<recorded_file*>(c);
    if (f.bytes.size() < static_cast<size_t>(f.pos) + n) f.bytes.resize(static_cast<size_t>(f.pos) + n);
    std::memcpy(f.bytes.data() + f.pos, buf, n);
    f.writes.emplace_back(f.pos, n);
    f.pos += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* c, off64_t* offset, int whence) -> int {
    auto& f = *static_cast<recorded_file*>(c);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.pos : static_cast<off64_t>(f.bytes.size());
    f.pos = base + *offset;
    *offset = f.pos;
    return 0;
  };
  return fopencookie(&r, "r+b", io);
}

}  // namespace

// An entry rewritten in place writes only the bytes that change, and leaves
// the file as a whole rewrite would.
TEST(RewriteEntry, WritesOnlyTheBytesThatChange) {
  dir_entry e = end_of_chain_entry();
  // The 6 counts the closing zero byte of "a.txt".
  e.long_name_len = 6;
  std::memcpy(e.long_name, "a.txt", 6);
  e.extra_len = 16;
  e.next_entry_pos = 700;
  uint8_t record[fmt::entry_buffer_size];
  const unsigned n = encode_dir_entry(e, record);
  const std::string before(reinterpret_cast<char*>(record), n);
  const std::string around = "0123456789";

  // Offsets count from the start of the record. A change gives one write, from the first differing
  // byte to the last. Bytes 54 and 55 change along with the fields, so the deleted flag at 30
  // makes a span of 26 bytes, 30 to 55, while the newest mark, which lies behind them, starts at
  // 54 and runs to its own byte. Going from 700 to 701 alters just the lowest byte of the link, at
  // offset 6.
  struct change_case {
    const char* label;
    void (*change)(dir_entry&);
    unsigned first, count;  // the bytes that must be written
  } cases[] = {
      {"deleted flag", [](dir_entry& x) { x.deleted_flag = 1; }, 30, 26},
      {"next entry", [](dir_entry& x) { x.next_entry_pos = 701; }, 6, 50},
      {"newest mark", [](dir_entry& x) { x.gen_flags = 0x40; }, 54, 58 + 6 + fmt::v_gen_flags - 54 + 1},
      {"comment", [](dir_entry& x) { x.comment_pos = 900, x.comment_len = 12; }, 32, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir_entry changed = e;
    c.change(changed);
    uint8_t whole[fmt::entry_buffer_size];
    encode_dir_entry(changed, whole);
    const std::string after(reinterpret_cast<char*>(whole), n);

    // The ten digits on both sides put the record at offset 10 and would show a write that strays;
    // the deleted flag is thus expected as 26 bytes at offset 40.
    recorded_file r{around + before + around};
    FILE* f = open_recorded(r);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(rewrite_entry(f, static_cast<uint32_t>(around.size()), changed).ok());
    std::fclose(f);
    EXPECT_EQ(r.bytes, around + after + around);
    using write = std::pair<off64_t, size_t>;
    EXPECT_EQ(r.writes, (std::vector<write>{{around.size() + c.first, c.count}}));
  }

  recorded_file unchanged{around + before};
  FILE* f = open_recorded(unchanged);
  EXPECT_TRUE(rewrite_entry(f, static_cast<uint32_t>(around.size()), e).ok());
  std::fclose(f);
  EXPECT_TRUE(unchanged.writes.empty()) << "nothing to change, nothing written";
}

TEST(RewriteEntry, ARecordCutShortByTheEndIsWrittenWhole) {
  dir_entry e = end_of_chain_entry();
  uint8_t record[fmt::entry_buffer_size];
  const unsigned n = encode_dir_entry(e, record);
  const std::string whole(reinterpret_cast<char*>(record), n);
  // Only 20 bytes of the record are there, so no full old record exists to compare with, and the
  // whole of it is written, lengthening the file.
  FILE* f = stream_with("xx" + whole.substr(0, 20));
  EXPECT_TRUE(rewrite_entry(f, 2, e).ok());
  EXPECT_EQ(contents(f), "xx" + whole);
  std::fclose(f);
}
