// P from outside: what the packed archive holds and where, the backup file,
// and the damaged-archive paths that leave the old archive untouched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

using namespace std::string_literals;

#include "archive/format.h"
#include "support/archive_reader.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;
namespace fs = std::filesystem;

namespace {

// The data is the name plus " data\n", so "b.c" yields the nine bytes "b.c data\n" that a test can
// look for in the raw archive. Entries share one date unless a test needs a newer one.
test_entry file(const std::string& name, uint16_t date = dos_date(2020, 1, 2)) {
  return {.name = name, .data = name + " data\n", .mod_date = date};
}

// The expected standard output of a run: the closing line follows the body even when the body ends
// in a fatal error.
std::string out_of(const std::string& body) { return body + closing_line; }

// Files in dir other than the archive and its backup: temporary leftovers.
std::vector<std::string> others(const scratch_dir& dir, const std::set<std::string>& known) {
  // The scan is not recursive and its order is unspecified, so callers check only for an empty
  // result or take the name out of a single one. A backup left out of known counts as a leftover
  // too.
  std::vector<std::string> out;
  for (const auto& p : fs::directory_iterator(dir.path())) {
    if (!known.count(p.path().filename().string())) out.push_back(p.path().filename().string());
  }
  return out;
}

TEST(Pack, KeepsLiveEntriesInOrderWithTheirDataAndComments) {
  scratch_dir dir;
  // The newest date sits on b.c, the first live entry. A pack that took the date of the last entry
  // copied, c.c, would give 2020 and fail the date check below.
  test_archive t{.entries = {file("a.c"), file("b.c", dos_date(2023, 3, 3)), file("c.c")},
                 .comment = "archive note"};
  t.entries[0].deleted_flag = 1;
  t.entries[2].comment = "c's note";
  built_archive old = build_archive(t);
  write_file(dir / "t.qob", old.bytes);

  run_result r = run_qob(dir, {"P", "t"});
  EXPECT_EQ(r.out, closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("t.bak"), old.bytes);

  // The packed file is exactly what a fresh archive of the live entries is.
  test_archive live = t;
  // Entry 0 is the deleted a.c, so after this the expected archive starts with b.c.
  live.entries.erase(live.entries.begin());
  built_archive expected = build_archive(live);
  std::string packed = dir.read("t.qob");
  // The archive comment moves to 42, right after the header, and the entries
  // follow it; the rest is laid out as the add command lays it.
  ASSERT_GE(packed.size(), 42u + 12u);
  EXPECT_EQ(packed.substr(42, 12), "archive note");
  auto e = entries_of(dir / "t.qob");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_STREQ(e[0].short_name, "b.c");
  EXPECT_STREQ(e[1].short_name, "c.c");
  // Five bytes stand directly before the data: the four tag characters and a NUL. The s suffix
  // keeps that NUL inside the string; a plain literal would end there. The slice is 5 + 9 = 14
  // bytes.
  EXPECT_EQ(packed.substr(e[0].data_pos - 5, 5 + 9), "@)#(\0b.c data\n"s);
  EXPECT_EQ(packed.substr(e[1].comment_pos, 8), "c's note");
  // "c's note" is eight bytes, and the next record must start right behind it with no gap.
  EXPECT_EQ(e[1].next_entry_pos, e[1].comment_pos + 8);
  // The chain's end entry takes the last 56 bytes, and nothing may follow it.
  EXPECT_EQ(packed.size(), static_cast<size_t>(e[1].next_entry_pos) + 56);
  EXPECT_EQ(packed.size(), expected.bytes.size());

  // The packed archive's date is that of its newest entry.
  struct stat st;
  ASSERT_EQ(stat((dir / "t.qob").c_str(), &st), 0);
  // Months count from 0 and years from 1900, so this is 3 March 2023, 03:04:06. timegm reads the
  // fields as UTC, whatever the local time zone.
  struct tm when = {
      .tm_sec = 6, .tm_min = 4, .tm_hour = 3, .tm_mday = 3, .tm_mon = 2, .tm_year = 123};
  EXPECT_EQ(st.st_mtime, timegm(&when));

  // Packing again changes nothing.
  r = run_qob(dir, {"PP", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("t.qob"), packed);
  EXPECT_TRUE(others(dir, {"t.qob", "t.bak"}).empty());
}

TEST(Pack, BackupRules) {
  scratch_dir dir;
  built_archive a = build_archive({.entries = {file("a.c")}});
  write_file(dir / "t.qob", a.bytes);
  // The content need not be an archive; it only shows whether a run replaced the file.
  write_file(dir / "t.bak", "old");
  run_result r = run_qob(dir, {"P", "t"});
  EXPECT_EQ(r.out,
            out_of("Qob:  FATAL:  File t.bak already exists.  Delete it or use PP option.\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("t.bak"), "old");

  r = run_qob(dir, {"PP", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("t.bak"), a.bytes);

  // E erases the old archive; with PP an old backup goes too.
  r = run_qob(dir, {"PPE", "t.qob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.exists("t.bak"));
  EXPECT_EQ(entries_of(dir / "t.qob").size(), 1u);
  // A single P is enough now, since no backup is left to stand in the way.
  r = run_qob(dir, {"PE", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.exists("t.bak"));

  r = run_qob(dir, {"Px", "t"});
  EXPECT_EQ(r.out, out_of("Qob:  FATAL:  Option x is invalid.\n"));
  r = run_qob(dir, {"P", "none"});
  EXPECT_EQ(r.out, out_of("Qob:  FATAL:  Could not open none.qob.\n"));
}

TEST(Pack, IntoTheCurrentDirectory) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "sub/t.qob", build_archive({.entries = {file("a.c")}}).bytes);
  run_result r = run_qob(dir, {"P.", "sub/t"});
  EXPECT_EQ(r.status, 0);
  // Only the packed file lands in the current directory; the backup stays beside the original,
  // which no longer exists under its own name.
  EXPECT_TRUE(dir.exists("t.qob"));
  EXPECT_TRUE(dir.exists("sub/t.bak"));
  EXPECT_FALSE(dir.exists("sub/t.qob"));
}

TEST(Pack, AllDeletedMovesNothing) {
  scratch_dir dir;
  test_archive t{.entries = {file("a.c"), file("b.c")}};
  for (auto& e : t.entries) e.deleted_flag = 1;
  built_archive a = build_archive(t);
  write_file(dir / "t.qob", a.bytes);
  run_result r = run_qob(dir, {"P", "t"});
  EXPECT_EQ(r.out, out_of("Qob:  No files moved.\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("t.qob"), a.bytes);
  // Only t.qob is listed as known, so this rules out a backup as well as a temporary file.
  EXPECT_TRUE(others(dir, {"t.qob"}).empty());
}

TEST(Pack, ShortHeaderComesOutLongWithGenerationsOff) {
  scratch_dir dir;
  write_file(dir / "t.qob", build_archive({.entries = {file("a.c")}, .short_header = true}).bytes);
  ASSERT_EQ(run_qob(dir, {"P", "t"}).status, 0);
  FILE* f = std::fopen((dir / "t.qob").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  archive_header h;
  read_archive_header(h, f);
  std::fclose(f);
  // With no archive comment to hold the space after the 42-byte header, the first entry starts
  // there.
  EXPECT_EQ(h.first_entry_pos, 42u);
  EXPECT_EQ(h.header_type, 1);
  EXPECT_EQ(h.gen_settings & fmt::gen_enabled_flag, 0);
  EXPECT_EQ(entries_of(dir / "t.qob").size(), 1u);
}

TEST(Pack, DamagedEntryLeavesTheOldArchiveAndNamesThePartialFile) {
  scratch_dir dir;
  built_archive a = build_archive({.entries = {file("a.c"), file("b.c"), file("c.c")}});
  // Index 1 is b.c, so a.c has already been copied when the run fails and there is a partial
  // archive worth keeping.
  break_entry_tag(a, 1);
  write_file(dir / "t.qob", a.bytes);
  run_result r = run_qob(dir, {"P", "t"});
  EXPECT_EQ(r.status, 1);
  auto left = others(dir, {"t.qob"});
  // The temporary file's name is not known beforehand, so it is taken from the directory. The
  // assertion also guards the use of left[0] below.
  ASSERT_EQ(left.size(), 1u);
  // The rest counts from the entry that could not be read, not from where
  // the failed read's record buffer ended.
  uint32_t stopped = a.entry_pos[1];
  EXPECT_EQ(r.out,
            out_of("Qob:  FATAL:  Directory entry in archive is invalid.\n"
                   "Partially packed archive left in " +
                   left[0] +
                   ".\n"
                   "The rest of the archive (" +
                   std::to_string(a.bytes.size() - stopped) + " bytes) cannot be processed.\n"));
  EXPECT_EQ(dir.read("t.qob"), a.bytes);
  EXPECT_EQ(entries_of(dir / left[0]).size(), 1u);  // a.c, then the end entry

  // A chain that loops back ends the same way.
  built_archive b = build_archive({.entries = {file("a.c"), file("b.c")}});
  loop_chain(b, 1, 0);
  write_file(dir / "loop.qob", b.bytes);
  // The time limit keeps a run that follows the loop for ever from hanging the test.
  r = run_qob(dir, {"P", "loop"}, {.timeout_seconds = 10});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Directory entry in archive is invalid."), std::string::npos);
  EXPECT_EQ(dir.read("loop.qob"), b.bytes);
}

TEST(Pack, DamagedEntryAfterABadHeaderRemovesTheTemporaryFile) {
  scratch_dir dir;
  built_archive a = build_archive({.entries = {file("a.c"), file("b.c")}});
  // The same broken entry as in the previous test, but with a header that fails its check: the run
  // then reports no partial file and leaves none.
  patch_header(a, [](archive_header& h) { h.first_entry_check = 0; });
  break_entry_tag(a, 1);
  write_file(dir / "t.qob", a.bytes);
  run_result r = run_qob(dir, {"P", "t"});
  EXPECT_EQ(r.out, out_of("Qob:  WARNING:  Archive header failed consistency check.\n"
                          "Qob:  FATAL:  Directory entry in archive is invalid.\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(others(dir, {"t.qob"}).empty());
}

TEST(Pack, TruncatedDataIsAFailedCopy) {
  scratch_dir dir;
  built_archive a =
      build_archive({.entries = {file("a.c"), {.name = "big", .data = std::string(5000, 'x')}}});
  // The cut falls 100 bytes into the 5000 data bytes of big, so a.c copies whole and the second
  // copy runs out of input.
  truncate_archive(a, a.data_pos[1] + 100);
  write_file(dir / "t.qob", a.bytes);
  run_result r = run_qob(dir, {"P", "t"});
  auto left = others(dir, {"t.qob"});
  ASSERT_EQ(left.size(), 1u);
  // Unlike a damaged directory entry, a failed copy gives no count of the remaining bytes.
  EXPECT_EQ(r.out, out_of("Qob:  FATAL:  I/O error or disk full.\n"
                          "Partially packed archive left in " +
                          left[0] + ".\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("t.qob"), a.bytes);
}

}  // namespace
