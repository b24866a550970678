#include "archive/entry_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "archive/entry_names.h"
#include "archive/format.h"
#include "host/console.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::from_hex;
using qobtest::stream_with;

namespace {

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

// Fatal messages go to standard output; death tests see standard error.
#define EXPECT_FATAL(statement, message)                                         \
  EXPECT_EXIT(                                                                   \
      {                                                                          \
        dup2(2, 1);                                                              \
        statement;                                                               \
      },                                                                         \
      ::testing::ExitedWithCode(1), message)

}  // namespace

TEST(CheckArchiveHeader, ConsistentPositionsPassAndSeekToTheFirstEntry) {
  FILE* f = stream_with(header_bytes(42, static_cast<uint32_t>(-42), 2, 0) + "entry...");
  archive_header h{};
  EXPECT_EQ(check_archive_header(h, f, false), 0);
  EXPECT_EQ(std::ftell(f), 42);
  std::fclose(f);
}

TEST(CheckArchiveHeaderDeathTest, UnusableHeadersEndTheRun) {
  struct {
    const char* label;
    std::string bytes;
    bool accept_short;
    const char* message;
  } cases[] = {
      {"positions off by one", header_bytes(42, static_cast<uint32_t>(-41), 2, 0), true,
       "Qob:  FATAL:  Archive header failed consistency check.\n"},
      {"version 2.1", header_bytes(42, static_cast<uint32_t>(-42), 2, 1), true,
       "Qob:  FATAL:  Qob 2.1 or later is needed to fully manipulate this archive.\n"},
      {"version 3.0", header_bytes(42, static_cast<uint32_t>(-42), 3, 0), true,
       "Qob:  FATAL:  Qob 3.0 or later is needed"},
      {"short form refused", header_bytes(34, static_cast<uint32_t>(-34), 2, 0, 0), false,
       "Qob:  FATAL:  Old format archive -- please pack first with P command.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FILE* f = stream_with(c.bytes);
    archive_header h{};
    EXPECT_FATAL(check_archive_header(h, f, c.accept_short), c.message);
    std::fclose(f);
  }
}

TEST(CheckArchiveHeader, ShortFormPassesWhenAccepted) {
  FILE* f = stream_with(header_bytes(34, static_cast<uint32_t>(-34), 2, 0, 0) + "entry...");
  archive_header h{};
  EXPECT_EQ(check_archive_header(h, f, true), 0);
  EXPECT_EQ(h.header_type, 0);
  EXPECT_EQ(std::ftell(f), 34);
  std::fclose(f);
}

TEST(CheckArchiveHeader, OlderVersionIsRewrittenAsTwoZero) {
  std::string old = header_bytes(42, static_cast<uint32_t>(-42), 1, 0) + "rest";
  FILE* f = stream_with(old);
  archive_header h{};
  EXPECT_EQ(check_archive_header(h, f, true), 0);
  EXPECT_EQ(h.archive_major, 2);
  EXPECT_EQ(h.archive_minor, 0);
  EXPECT_EQ(std::ftell(f), 42);
  std::string now = contents(f);
  std::string expected = old;
  expected[32] = 2;
  expected[33] = 0;
  EXPECT_EQ(now, expected);
  std::fclose(f);
}

TEST(CheckArchiveHeader, FileWithoutTheTagIsNeverRewritten) {
  // An empty file reads as all zeros: positions that add up, version 0.0.
  for (std::string bytes : {std::string(), std::string(60, '\0')}) {
    FILE* f = stream_with(bytes);
    archive_header h{};
    check_archive_header(h, f, true);
    EXPECT_EQ(contents(f), bytes) << bytes.size() << " bytes";
    std::fclose(f);
  }
}

TEST(CheckArchiveHeader, NeedsNewerVersionAboveTwoZero) {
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

TEST(ReadEntryChecked, WrongTagOrShortReadFailsQuietlyWhenNotFatal) {
  std::string good = from_hex("DC A7 C4 FD 02") + std::string(49, '\0') + from_hex("FC 83");
  std::string bad_tag = good;
  bad_tag[0] = '\xDD';
  struct {
    const char* label;
    std::string bytes;
    int result;
  } cases[] = {{"good", good, 0}, {"wrong tag", bad_tag, -1}, {"short", good.substr(0, 50), -1}};
  for (const auto& c : cases) {
    FILE* f = stream_with(c.bytes);
    dir_entry e{};
    EXPECT_EQ(read_entry_checked(e, f, false), c.result) << c.label;
    std::fclose(f);
  }
}

TEST(ReadEntryCheckedDeathTest, WrongTagIsFatalWhenAsked) {
  std::string bytes = from_hex("DC A7 C4 FE 02") + std::string(51, '\0');
  FILE* f = stream_with(bytes);
  dir_entry e{};
  EXPECT_FATAL(read_entry_checked(e, f, true),
               "Qob:  FATAL:  Directory entry in archive is invalid.\n");
  std::fclose(f);
}

TEST(WriteEntryChecked, WritesTheEntryAndPutsTheBreakActionBack) {
  static int breaks = 0;
  break_action mine = [](int) { ++breaks; };
  break_action before = set_break_action(mine);
  FILE* f = stream_with("");
  dir_entry e = end_of_chain_entry();
  e.next_entry_pos = 99;
  write_entry_checked(e, f);
  write_end_entry(f);
  EXPECT_EQ(set_break_action(before), mine);
  std::string bytes = contents(f);
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(bytes.substr(56),
            from_hex("DC A7 C4 FD 02") + std::string(49, '\0') + from_hex("FC 83"));
  EXPECT_EQ(bytes.substr(6, 4), from_hex("63 00 00 00"));
  std::fclose(f);
}

namespace {
int breaks_seen = 0;
void count_break(int) { ++breaks_seen; }
}  // namespace

TEST(WriteEntryChecked, BreakArrivingDuringTheWriteIsIgnored) {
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
  break_action before = set_break_action(count_break);
  breaks_seen = 0;
  write_entry_checked(end_of_chain_entry(), f);
  write_end_entry(f);
  break_check();
  EXPECT_EQ(breaks_seen, 0);
  // Outside the write the same break is acted on.
  std::raise(SIGINT);
  break_check();
  EXPECT_EQ(breaks_seen, 1);
  set_break_action(before);
  std::fclose(f);
}

TEST(WriteEntryCheckedDeathTest, ShortWriteIsFatal) {
  FILE* ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_FATAL(write_entry_checked(end_of_chain_entry(), ro),
               "Qob:  FATAL:  I/O error or disk full.\n");
  EXPECT_FATAL(write_end_entry(ro), "Qob:  FATAL:  I/O error or disk full.\n");
  std::fclose(ro);
}
