// D, U and g from outside: which entries change, the messages, the archive's
// date, packing after deletion.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <cstdio>

#include "support/archive_reader.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;
namespace fs = std::filesystem;

namespace {

// The contents follow from the name, so "a.c" holds "a.c data\n". The time of day is not set here
// and stays at the default of test_entry.
test_entry file(const std::string& name, uint16_t date = dos_date(2020, 1, 2)) {
  return {.name = name, .data = name + " data\n", .mod_date = date};
}

// One character per entry, in the order entries_of returns them: "D--" is three entries with just
// the first deleted.
std::string deleted_marks(const fs::path& path) {
  std::string marks;
  for (const auto& e : entries_of(path)) marks += e.deleted_flag ? 'D' : '-';
  return marks;
}

// A failed stat gives 0, so a missing file shows up as a wrong time in the comparison rather than
// as an error of its own.
time_t mtime(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The tests compare the whole output, so an extra or missing line fails them as much as a wrong
// one.
std::string out_of(const std::string& body) { return body + closing_line; }

TEST(Delete, MarksSelectedEntriesAndSetsTheArchiveDate) {
  scratch_dir dir;
  test_archive t{.entries = {file("a.c", dos_date(2020, 1, 2)), file("b.h"),
                             file("c.c", dos_date(2021, 6, 7))}};
  // b.h is deleted before the run and does not match *.c. It must not be listed, yet it accounts
  // for the middle D in "DDD".
  t.entries[1].deleted_flag = 1;
  write_file(dir / "t.qob", build_archive(t).bytes);

  run_result r = run_qob(dir, {"D", "t", "*.c"});
  EXPECT_EQ(r.out, out_of("Qob:  a.c            -- deleted\nQob:  c.c            -- deleted\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "DDD");

  // Nothing live is left, and a deleted entry is not deleted again.
  r = run_qob(dir, {"D", "t", "*"});
  EXPECT_EQ(r.out, out_of("Qob:  No files matched.\n"));
  EXPECT_EQ(r.status, 1);

  r = run_qob(dir, {"U", "t", "c.c"});
  EXPECT_EQ(r.out, out_of("Qob:  c.c            -- undeleted\n"));
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "DD-");
  // The archive takes the date of its newest live entry: 2021-06-07 03:04:06.
  struct tm when = {};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 mean June 2021. timegm reads the
  // fields as UTC, whatever zone the test machine is in.
  when.tm_year = 121, when.tm_mon = 5, when.tm_mday = 7;
  when.tm_hour = 3, when.tm_min = 4, when.tm_sec = 6;
  EXPECT_EQ(mtime(dir / "t.qob"), timegm(&when));

  r = run_qob(dir, {"U", "t", "c.c"});  // already live
  EXPECT_EQ(r.out, out_of("Qob:  No files matched.\n"));
}

TEST(Delete, StopMarkAndQuiet) {
  scratch_dir dir;
  write_file(dir / "t.qob",
             build_archive({.entries = {file("a.c"), file("b.c"), file("c.c")}}).bytes);
  // All three names match *.c, but the 1 ends the command after the first match, so b.c and c.c
  // stay live.
  run_result r = run_qob(dir, {"D1", "t", "*.c"});
  EXPECT_EQ(r.out, out_of("Qob:  a.c            -- deleted\n"));
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "D--");
  // q drops the line about the entry but not the change: b.c is marked, and a.c keeps its mark
  // from the run before.
  r = run_qob(dir, {"Dq", "t", "b.c"});
  EXPECT_EQ(r.out, closing_line);
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "DD-");
}

TEST(Delete, NewestGenerationOnlyUnlessAllAreNamed) {
  scratch_dir dir;
  test_archive t{.entries = {file("main.c"), file("main.c")}, .gen_settings = 0x83};
  t.entries[0].gen_flags = 0x83;  // older generation
  // The flags of the two entries differ only in bit 0x40, which is set on the newer one.
  t.entries[1].gen_flags = 0xC3;
  t.entries[1].gen_number = 2;
  write_file(dir / "t.qob", build_archive(t).bytes);
  // A bare name picks just the newest generation; the trailing semicolon used below picks them
  // all.
  run_result r = run_qob(dir, {"D", "t", "main.c"});
  EXPECT_EQ(r.out, out_of("Qob:  main.c;2       -- deleted\n"));
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "-D");
  // All generations are named, but only number 2 is deleted at this point, so only that one is
  // reported.
  r = run_qob(dir, {"U", "t", "main.c;"});
  EXPECT_EQ(r.out, out_of("Qob:  main.c;2       -- undeleted\n"));
  r = run_qob(dir, {"D", "t", "main.c;"});
  EXPECT_EQ(r.out, out_of("Qob:  main.c;1       -- deleted\nQob:  main.c;2       -- deleted\n"));
}

TEST(Delete, PackAfterDeletionOnlyWhenSomethingWasDeleted) {
  scratch_dir dir;
  write_file(dir / "t.qob", build_archive({.entries = {file("a.c"), file("b.c")}}).bytes);
  // Recognisable contents, so that a pack that ran without any deletion would show by replacing
  // them.
  write_file(dir / "t.bak", "old backup");
  run_result r = run_qob(dir, {"DP", "t", "x.c"});
  EXPECT_EQ(r.out, out_of("Qob:  No files matched.\n"));
  EXPECT_EQ(dir.read("t.bak"), "old backup");

  r = run_qob(dir, {"DP", "t", "a.c"});
  EXPECT_EQ(r.out, out_of("Qob:  a.c            -- deleted\n-----\nPacking...done\n"));
  EXPECT_EQ(r.status, 0);
  auto left = entries_of(dir / "t.qob");
  // This has to be an ASSERT, because left[0] is read next and must exist.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].short_name, "b.c");
  // The backup holds both entries with a.c already marked, so it is the archive as it stood
  // between the deletion and the packing.
  EXPECT_EQ(deleted_marks(dir / "t.bak"), "D-");  // the backup was replaced
}

TEST(Delete, CommandErrors) {
  scratch_dir dir;
  write_file(dir / "t.qob", build_archive({.entries = {file("a.c")}}).bytes);
  // All rows run against the same t.qob. None may change it, which the check after the loop
  // confirms.
  struct row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"Dx", "t", "a.c"}, "Qob:  FATAL:  Option x is invalid.\n"},
      {{"D", "none", "a.c"}, "Qob:  FATAL:  Could not open none.qob.\n"},
      {{"gc=0", "t", "a.c"}, "Qob:  FATAL:  Generation count must be nonzero.\n"},
      {{"g=3", "t", "a.c"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"gl", "t", "a.c"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"g+x", "t", "a.c"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"g+", "t", "a.c"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"gz=1", "t", "a.c"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"gAc=2", "t"}, "Qob:  FATAL:  Command is garbled.\n"},
      {{"gl=2x", "t", "a.c"}, "Qob:  FATAL:  Invalid number 2x\n"},
  };
  for (const auto& c : rows) {
    run_result r = run_qob(dir, c.args);
    EXPECT_EQ(r.out, out_of(c.message)) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
  }
  EXPECT_EQ(deleted_marks(dir / "t.qob"), "-");
}

TEST(Delete, DamagedArchivesAreFatal) {
  scratch_dir dir;
  built_archive a = build_archive({.entries = {file("a.c"), file("b.c")}});
  loop_chain(a, 1, 0);
  write_file(dir / "loop.qob", a.bytes);
  // The time limit turns a walk that never ends into a failure. b.c is reported before the loop is
  // noticed, so the deletion line comes ahead of the fatal one.
  run_result r = run_qob(dir, {"D", "loop", "b.c"}, {.timeout_seconds = 10});
  EXPECT_EQ(r.out, out_of("Qob:  b.c            -- deleted\n"
                          "Qob:  FATAL:  Directory entry in archive is invalid.\n"));
  EXPECT_EQ(r.status, 1);

  built_archive b = build_archive({.entries = {file("a.c")}});
  // Being off by one is enough to fail the check, and no entry is reported as deleted before the
  // error.
  patch_header(b, [](archive_header& h) { h.first_entry_check += 1; });
  write_file(dir / "bad.qob", b.bytes);
  r = run_qob(dir, {"D", "bad", "a.c"});
  EXPECT_EQ(r.out, out_of("Qob:  FATAL:  Archive header failed consistency check.\n"));

  built_archive c = build_archive({.entries = {file("a.c")}, .archive_minor = 1});
  write_file(dir / "new.qob", c.bytes);
  r = run_qob(dir, {"U", "new", "a.c"});
  EXPECT_EQ(r.out,
            out_of("Qob:  FATAL:  Qob 2.1 or later is needed to fully manipulate this archive.\n"));
}

TEST(Generations, ArchiveSettings) {
  scratch_dir dir;
  // The limit is the low four bits and wraps: 20 is 0x14 and leaves 4, 15 + 1 leaves 0, and 0 - 1
  // leaves 15. Bit 0x80 is the on/off switch and survives a change of limit, so 0x80 becomes 0x8F.
  // gA+ turns 3 into 0x83, and gA- turns 0x85 into 5.
  struct row {
    std::string command;
    uint16_t before, after;
    std::string message;
  } rows[] = {
      {"gAl=20", 3, 4, "Archive generation limit is now 4\n"},
      {"gAl+1", 15, 0, "Archive generation limit is now 0\n"},
      {"gAl-1", 0x80, 0x8F, "Archive generation limit is now 15\n"},
      {"gA+", 3, 0x83, "Archive generations on\n"},
      {"gA-", 0x85, 5, "Archive generations off\n"},
      {"gqA-", 0x85, 5, ""},
  };
  for (const auto& c : rows) {
    // Each row gets a fresh archive, so it starts from its own settings and not from the result of
    // the row before.
    write_file(dir / "t.qob",
               build_archive({.entries = {file("a.c")}, .gen_settings = c.before}).bytes);
    // The archive keeps its time exactly: an odd second and a fraction,
    // finer than the two seconds of the packed words.
    struct tm when = {
        .tm_sec = 5, .tm_min = 5, .tm_hour = 6, .tm_mday = 7, .tm_mon = 8, .tm_year = 110};
    time_t before = timegm(&when);
    struct timespec times[2] = {{before, 123456789}, {before, 123456789}};
    // The time must be set after write_file, since writing the archive stamps it with the current
    // time.
    utimensat(AT_FDCWD, (dir / "t.qob").c_str(), times, 0);
    run_result r = run_qob(dir, {c.command, "t"});
    EXPECT_EQ(r.out, out_of(c.message)) << c.command;
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(header_of(dir / "t.qob").gen_settings, c.after) << c.command;
    struct stat st;
    ASSERT_EQ(stat((dir / "t.qob").c_str(), &st), 0);
    // Packed words store seconds halved, so a time rebuilt from them would give 4 instead of 5 and
    // lose the fraction.
    EXPECT_EQ(st.st_mtim.tv_sec, before) << c.command;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << c.command;
  }
  write_file(dir / "s.qob", build_archive({.entries = {file("a.c")}, .short_header = true}).bytes);
  run_result r = run_qob(dir, {"gAl=2", "s"});
  EXPECT_EQ(r.out,
            out_of("Qob:  FATAL:  Old format archive -- please pack first with P command.\n"));
}

TEST(Generations, EntrySettings) {
  scratch_dir dir;
  test_archive t{.entries = {file("a.c"), file("b.c"), file("c.h")}};
  t.entries[0].gen_flags = 0xC3;
  t.entries[1].gen_flags = 0;  // no generations
  t.entries[2].gen_flags = 0xC3;
  t.entries[2].gen_number = 7;
  write_file(dir / "t.qob", build_archive(t).bytes);

  // Only the low four bits of the flags take the new limit, so 0xC3 becomes 0xC2. b.c has flags of
  // 0: it is reported but left alone.
  run_result r = run_qob(dir, {"gl=2", "t", "*.c"});
  EXPECT_EQ(r.out, out_of("Qob:  a.c            -- adjusted to 2\n"
                          "Qob:  b.c            -- no generations\n"));
  // The count is relative to each entry's own number: 1 + 3 gives 4 for a.c, and 7 + 3 gives 10
  // for c.h.
  r = run_qob(dir, {"gc+3", "t", "*"});
  EXPECT_EQ(r.out, out_of("Qob:  a.c            -- adjusted to 4\n"
                          "Qob:  b.c            -- no generations\n"
                          "Qob:  c.h            -- adjusted to 10\n"));
  // Adding zero is accepted and still reported, whereas gc=0 is an error because the resulting
  // number would be zero.
  r = run_qob(dir, {"gc+0", "t", "c.h"});
  EXPECT_EQ(r.out, out_of("Qob:  c.h            -- adjusted to 10\n"));
  auto e = entries_of(dir / "t.qob");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].gen_flags, 0xC2);
  EXPECT_EQ(e[0].gen_number, 4);
  EXPECT_EQ(e[1].gen_flags, 0);
  EXPECT_EQ(e[1].gen_number, 1);
  EXPECT_EQ(e[2].gen_number, 10);

  // The d count: deleted entries only with dd.
  t.entries[1].deleted_flag = 1;
  // With generations on, b.c can now be adjusted, so the deleted mark alone decides whether it is
  // selected.
  t.entries[1].gen_flags = 0xC1;
  // t still holds the values from the start of the test, so this rebuild discards the adjustments
  // made by the runs above.
  write_file(dir / "t.qob", build_archive(t).bytes);
  // The pattern matches all three entries, but dd leaves out the live a.c and c.h.
  r = run_qob(dir, {"gddl=5", "t", "*"});
  EXPECT_EQ(r.out, out_of("Qob:  b.c            -- adjusted to 5\n"));
  // A single d takes live and deleted entries together; c.h is left out by the pattern alone.
  r = run_qob(dir, {"gdl=6", "t", "*.c"});
  EXPECT_EQ(
      r.out,
      out_of("Qob:  a.c            -- adjusted to 6\nQob:  b.c            -- adjusted to 6\n"));
}

}  // namespace
