// What qob a adds and replaces: update and freshen, new names only,
// generations, moves, T, and runs that add nothing.

#include <gtest/gtest.h>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// Runs the add command in its variants and compares the printed text, the exit status and the
// entries left in the archive. File times are set by hand to the constants below, which rise from
// t_old to t_new, so a date comparison does not depend on when the test runs. A replacement flags
// the old entry as deleted and leaves it in the chain, so entry counts grow with it. Each test
// prepares its own archive in a scratch directory, and line() builds the expected message for a
// file.
constexpr time_t t_old = 1600000000;  // even seconds: DOS times keep them
constexpr time_t t_mid = 1650000000;
constexpr time_t t_new = 1700000000;

// The ratio is fixed at 0% because the callers add with f, which stores, or use data that does not
// shrink. A width pads a shorter path with blanks; a longer path is never cut.
std::string line(const std::string& path, const std::string& what, int width = 0) {
  std::string padded = path;
  if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<size_t>(width), ' ');
  return "Qob:  " + padded + " --  ( 0%) " + what + "\n";
}

// One run against an archive that holds f.txt dated t_mid. The count in entries is 1 if the stored
// copy stayed and 2 if it was replaced, since the old entry remains in the chain.
struct update_case {
  const char* name;
  const char* command;
  time_t disk_time;
  std::string out;
  size_t entries;  // after the run
};

TEST(AddModes, UpdateAndFreshenCompareDates) {
  const update_case cases[] = {
      {"same date", "auf", t_mid, "Qob:  No files added.\n", 1},
      {"stored newer", "auf", t_old,
       "Qob:  WARNING:  Archived copy of f.txt is newer.\nQob:  No files added.\n", 1},
      {"disk newer", "auf", t_new, line("f.txt", "replaced"), 2},
      {"plain a replaces whatever the dates", "af", t_old, line("f.txt", "replaced"), 2},
      {"an never touches a stored name", "anf", t_new, "Qob:  No files added.\n", 1},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    auto f = dir.write("f.txt", "version one");
    set_mtime(f, t_mid);
    ASSERT_EQ(run_qob(dir, {"af", "arch", "f.txt"}).status, 0);
    dir.write("f.txt", "version two");
    // Must follow the write, which would itself set the file's time to the present.
    set_mtime(f, c.disk_time);
    run_result r = run_qob(dir, {c.command, "arch", "f.txt"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.name;
    // Passing over a named file because of its date or name is no failure, even when a warning is
    // printed.
    EXPECT_EQ(r.status, 0) << c.name;
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok) << c.name;
    ASSERT_EQ(v.entries.size(), c.entries) << c.name;
    if (c.entries == 2) {
      EXPECT_EQ(v.entries[0].e.deleted_flag, 1) << c.name;
      EXPECT_EQ(v.entries[1].e.deleted_flag, 0) << c.name;
      EXPECT_EQ(bytes_at(dir / "arch.qob", v.entries[1].e.data_pos, 11), "version two");
    } else {
      EXPECT_EQ(v.entries[0].e.deleted_flag, 0) << c.name;
    }
  }
}

// The archive holds a.txt, which is newer on disk, while b.txt is not stored yet. With u a stored
// name is replaced by a newer file, with n a new name is added; aun does both, and u without n
// leaves b.txt out, with or without the a.
TEST(AddModes, NewNamesWithAndWithoutUpdate) {
  const struct {
    const char* command;
    std::string out;
  } cases[] = {
      {"aunf", line("a.txt", "replaced") + line("b.txt", "added")},
      {"anf", line("b.txt", "added")},
      {"auf", line("a.txt", "replaced")},
      {"uf", line("a.txt", "replaced")},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    auto a = dir.write("a.txt", "a");
    set_mtime(a, t_mid);
    ASSERT_EQ(run_qob(dir, {"af", "arch", "a.txt"}).status, 0);
    // Only the time moves and the content stays "a", so the date alone decides.
    set_mtime(a, t_new);
    dir.write("b.txt", "b");
    run_result r = run_qob(dir, {c.command, "arch", "a.txt", "b.txt"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.command;
    EXPECT_EQ(r.status, 0) << c.command;
  }
}

TEST(AddModes, DataThatDoesNotShrinkIsStored) {
  const struct {
    const char* command;
    int need_major, need_minor;
  } cases[] = {{"a", 1, 0}, {"ah", 2, 1}};
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string data = incompressible(5000);
    dir.write("noise.bin", data);
    run_result r = run_qob(dir, {c.command, "arch", "noise.bin"});
    EXPECT_EQ(r.out, line("noise.bin", "added") + closing_line) << c.command;
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.entries.size(), 1u);
    const dir_entry& e = v.entries[0].e;
    EXPECT_EQ(e.method, 0) << c.command;
    EXPECT_EQ(e.orig_size, 5000u);
    EXPECT_EQ(e.packed_size, 5000u);
    EXPECT_EQ(e.data_crc, crc_of(data));
    // The version asked for follows the command and not the method that was used in the end: ah
    // asks for 2.1 although the data is stored.
    EXPECT_EQ(e.need_major, c.need_major) << c.command;
    EXPECT_EQ(e.need_minor, c.need_minor) << c.command;
    EXPECT_EQ(bytes_at(dir / "arch.qob", e.data_pos, 5000), data);
    // Nothing of the attempt to compress may remain: the end entry stands right behind the 5000
    // bytes and the file ends 56 bytes later.
    EXPECT_EQ(v.end_pos, e.data_pos + 5000);
    EXPECT_EQ(v.size, v.end_pos + 56u);
  }
}

TEST(AddModes, GenerationsUpToTheLimit) {
  scratch_dir dir;
  dir.write("f.txt", "f");
  // The limit is three generations, so the fourth add pushes out the first and reports
  // "replaced+".
  const char* said[] = {"added", "added+", "added+", "replaced+"};
  for (const char* what : said) {
    run_result r = run_qob(dir, {"a+f", "arch", "f.txt"});
    EXPECT_EQ(r.out, line("f.txt", what) + closing_line);
    EXPECT_EQ(r.status, 0);
  }
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  // The template's 3 with 0x80 set by the first run with +; in GenerationsOffReplaces it stays at
  // 3.
  EXPECT_EQ(v.header.gen_settings, 0x83);
  ASSERT_EQ(v.entries.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const dir_entry& e = v.entries[i].e;
    EXPECT_EQ(e.gen_number, i + 1);
    EXPECT_EQ(e.deleted_flag, i == 0 ? 1 : 0) << i;
    // Bit 0x40 marks the newest generation. Each add must take it from the one before, so only the
    // fourth entry still has it.
    EXPECT_EQ(e.gen_flags, i == 3 ? 0xC0 : 0x80) << i;
  }
}

TEST(AddModes, ALoneLaterGenerationLosesItsNewestMark) {
  // Generation 1 deleted: generation 2 is both the first match and the
  // highest.  It still hands on its comment and its newest mark, so that one
  // generation of the name is the newest and a bare listing shows only it.
  scratch_dir dir;
  dir.write("f.txt", "f");
  ASSERT_EQ(run_qob(dir, {"a+f", "arch", "f.txt"}).status, 0);
  // The comment is read from standard input up to the line /end, which is not stored itself.
  ASSERT_EQ(run_qob(dir, {"a+fc", "arch", "f.txt"}, {.input = "second\n/end\n"}).status, 0);
  // The number after the semicolon limits the deletion to generation 1, so generation 2 stays
  // live.
  ASSERT_EQ(run_qob(dir, {"D", "arch", "f.txt;1"}).status, 0);
  run_result r = run_qob(dir, {"a+f", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "added+") + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 3u);
  EXPECT_EQ(v.entries[1].e.gen_number, 2);
  EXPECT_EQ(v.entries[1].e.deleted_flag, 0);
  EXPECT_EQ(v.entries[1].e.gen_flags, 0x80);
  EXPECT_EQ(v.entries[2].e.gen_number, 3);
  EXPECT_EQ(v.entries[2].e.gen_flags, 0xC0);
  // This run was given no comment, so the text can only come from generation 2.
  EXPECT_EQ(bytes_at(dir / "arch.qob", v.entries[2].e.comment_pos, v.entries[2].e.comment_len),
            "second\n");
}

// A file added again after its newest generation was deleted becomes the
// newest generation, numbered above every stored one, deleted ones too, so
// that a bare listing (which shows newest generations) finds it.
TEST(AddModes, ReAddedAfterTheNewestWasDeletedIsTheNewest) {
  // The pattern f.txt deletes just the newest generation, f.txt; deletes them all. The new number
  // is one above the highest stored, deleted or not, so after three deleted generations it is 4.
  // The message has its plus sign only where a live generation is left, as in the first case.
  struct readd_case {
    const char* label;
    int adds_before;         // generations stored first
    const char* deleted;     // the pattern the D command is given
    const char* said;        // what the re-add says
    uint16_t gen_number;     // the new entry's
  } cases[] = {
      {"newest of two deleted", 2, "f.txt", "added+", 3},
      {"the only one deleted", 1, "f.txt", "added", 2},
      {"all three deleted", 3, "f.txt;", "added", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    dir.write("f.txt", "f");
    for (int i = 0; i < c.adds_before; ++i) ASSERT_EQ(run_qob(dir, {"a+f", "g", "f.txt"}).status, 0);
    ASSERT_EQ(run_qob(dir, {"D", "g", c.deleted}).status, 0);
    run_result r = run_qob(dir, {"a+f", "g", "f.txt"});
    EXPECT_EQ(r.out, line("f.txt", c.said) + closing_line);
    archive_view v = view_archive(dir / "g.qob");
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.entries.size(), static_cast<size_t>(c.adds_before + 1));
    const dir_entry& added = v.entries.back().e;
    EXPECT_EQ(added.gen_number, c.gen_number);
    EXPECT_EQ(added.gen_flags, 0xC0);  // generations on, newest
    int newest_live = 0;
    // The && yields 0 or 1, not 0x40, so the sum counts entries that are both live and marked
    // newest.
    for (const auto& entry : v.entries) newest_live += !entry.e.deleted_flag && (entry.e.gen_flags & 0x40);
    EXPECT_EQ(newest_live, 1);

    // The bare listing shows the newest generations only: this one.
    r = run_qob(dir, {"l1f", "g"});
    // Only the start is compared: had another generation been listed first, the number after the
    // semicolon would differ.
    EXPECT_TRUE(r.out.starts_with("\nArchive g.qob:\nf.txt;" + std::to_string(c.gen_number) + "\n"))
        << r.out;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(AddModes, GenerationsOffReplaces) {
  scratch_dir dir;
  dir.write("f.txt", "f");
  EXPECT_EQ(run_qob(dir, {"a+-f", "arch", "f.txt"}).out, line("f.txt", "added") + closing_line);
  // The + does not switch generations on in an archive that already exists with them off, so the
  // file is replaced.
  EXPECT_EQ(run_qob(dir, {"a+f", "arch", "f.txt"}).out, line("f.txt", "replaced") + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.header.gen_settings, 3);
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(v.entries[0].e.deleted_flag, 1);
  EXPECT_EQ(v.entries[1].e.deleted_flag, 0);
  EXPECT_EQ(v.entries[1].e.gen_flags, 0);
  EXPECT_EQ(v.entries[1].e.gen_number, 0);
}

TEST(AddModes, NothingAddedToANewArchiveLeavesNoFile) {
  scratch_dir dir;
  dir.write("f.txt", "f");
  // With u alone only stored names count, and a new archive has none.
  run_result r = run_qob(dir, {"u", "arch", "f.txt"});
  EXPECT_EQ(r.out, "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.exists("arch.qob"));
}

TEST(AddModes, NothingAddedChangesOnlyTheArchiveTime) {
  scratch_dir dir;
  auto a = dir.write("a.txt", "a");
  auto b = dir.write("b.txt", "b");
  set_mtime(a, t_mid);
  set_mtime(b, t_old);
  ASSERT_EQ(run_qob(dir, {"af", "arch", "a.txt", "b.txt"}).status, 0);
  // The archive takes the time of its newest file, t_mid, and not that of b.txt, which was added
  // last.
  EXPECT_EQ(mtime_of(dir / "arch.qob"), t_mid);
  const std::string before = dir.read("arch.qob");
  // Moves the archive's time away, so that finding t_mid again below proves that the run set it.
  set_mtime(dir / "arch.qob", t_new);
  run_result r = run_qob(dir, {"an", "arch", "a.txt"});
  EXPECT_EQ(r.out, "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(dir.read("arch.qob"), before);
  EXPECT_EQ(mtime_of(dir / "arch.qob"), t_mid);
}

TEST(AddModes, TimeCommand) {
  scratch_dir dir;
  auto a = dir.write("a.txt", "a");
  auto b = dir.write("b.txt", "b");
  set_mtime(a, t_old);
  set_mtime(b, t_mid);
  ASSERT_EQ(run_qob(dir, {"af", "arch", "a.txt", "b.txt"}).status, 0);
  // Without this the time would already be t_mid from the add, and T could do nothing unnoticed.
  set_mtime(dir / "arch.qob", t_new);
  const std::string before = dir.read("arch.qob");

  run_result r = run_qob(dir, {"T", "arch"});
  EXPECT_EQ(r.out, "Qob:  Archive time adjusted.\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mtime_of(dir / "arch.qob"), t_mid);
  EXPECT_EQ(dir.read("arch.qob"), before);

  r = run_qob(dir, {"Tq", "arch"});
  EXPECT_EQ(r.out, closing_line);
  EXPECT_EQ(r.status, 0);

  // The name gets its .qob extension as for other commands, but T must not create the archive it
  // fails to find.
  r = run_qob(dir, {"T", "missing"});
  EXPECT_EQ(r.out, "Qob:  FATAL:  Could not open missing.qob.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("missing.qob"));
}

TEST(AddModes, MoveErasesTheAddedFiles) {
  scratch_dir dir;
  dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  run_result r = run_qob(dir, {"aMf", "arch", "a.txt", "b.txt"});
  // Erasing starts only after the last file was added, so a failure while adding can still leave
  // all the sources in place.
  EXPECT_EQ(r.out, line("a.txt", "added") + line("b.txt", "added") +
                       "-----\nErasing added files...\n"
                       "Qob:  a.txt -- erased\nQob:  b.txt -- erased\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.exists("a.txt"));
  EXPECT_FALSE(dir.exists("b.txt"));
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 2u);
}

TEST(AddModes, MoveWithAFileThatCannotBeOpenedErasesNothing) {
  scratch_dir dir;
  dir.write("a.txt", "a");
  run_result r = run_qob(dir, {"aMIf", "arch"}, {.input = "a.txt\nmissing.txt\n"});
  // One name that cannot be opened holds back the whole erasing phase, a.txt included, although
  // that file was stored. Names from standard input are padded to 20 columns.
  EXPECT_EQ(r.out, line("a.txt", "added", 20) + "Qob:  ERROR:  Could not open missing.txt.\n" +
                       closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.exists("a.txt"));
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

TEST(AddModes, AMovedFileThatCannotBeErasedEndsWithStatus1) {
  // One file under two stored paths: both are added, and the second erasure
  // finds the file gone.
  scratch_dir dir;
  dir.write("a.txt", "a");
  run_result r = run_qob(dir, {"aMIf", "arch"}, {.input = "a.txt\n./a.txt\n"});
  EXPECT_EQ(r.out, line("a.txt", "added", 20) + line("./a.txt", "added", 20) +
                       "-----\nErasing added files...\n"
                       "Qob:  a.txt                -- erased\n"
                       "Qob:  ./a.txt              -- Qob:  WARNING:  Could not erase ./a.txt.\n" +
                       closing_line);
  // The failed erasure affects the status only; both entries stay in the archive.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 2u);
}

TEST(AddModes, MoveTakesAtMost3998NamesFromStandardInput) {
  scratch_dir dir;
  std::string input;
  // One name more than the limit: f/0 to f/3997 are taken and f/3998 is the one ignored.
  for (int i = 0; i < 3999; ++i) {
    std::string name = "f/" + std::to_string(i);
    dir.write(name, "x");
    input += name + "\n";
  }
  run_result r = run_qob(dir, {"aMIfq", "arch"}, {.input = input});
  EXPECT_EQ(r.out, "Qob:  WARNING:  Some filenames ignored -- can only handle 3998.\n" + closing_line);
  EXPECT_EQ(r.status, 1);  // a name given and not added fails the run
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 3998u);
  EXPECT_FALSE(dir.exists("f/3997"));
  // The ignored file was not stored, so the move must leave it on disk.
  EXPECT_TRUE(dir.exists("f/3998"));

  // Without M there is no limit.
  for (int i = 0; i < 3998; ++i) dir.write("f/" + std::to_string(i), "x");
  // The first run erased f/0 to f/3997, which are written again above, while f/3998 is still
  // there; all 3999 names can be read.
  r = run_qob(dir, {"aIfq", "arch"}, {.input = input});
  EXPECT_EQ(r.out, closing_line);
  // The 3998 replaced entries stay in the chain as deleted ones and 3999 new ones join them, 7997
  // in all.
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 3998u + 3999u);
}

TEST(AddModes, NoviceWords) {
  const struct {
    const char* word;
    std::string out;
    bool erased;
  } cases[] = {
      // -add, -move: compress harder, keep no directories, pack when needed.
      {"-add", line("sub/new.txt", "added") + line("sub/old.txt", "replaced") +
                   "-----\nPacking...done\n", false},
      {"-move", line("sub/new.txt", "added") + line("sub/old.txt", "replaced") +
                    "-----\nPacking...done\n"
                    "-----\nErasing added files...\nQob:  sub/new.txt -- erased\n"
                    "Qob:  sub/old.txt -- erased\n", true},
      {"-freshen", "Qob:  No files added.\n", false},
      {"-update", line("sub/new.txt", "added"), false},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    // Noise does not shrink, which keeps the ratio at the 0% that line() expects.
    auto old_file = dir.write("sub/old.txt", incompressible(100, 1));
    set_mtime(old_file, t_mid);
    // The colon stores the name without its directory, the form in which -add and -move find it
    // again and replace it.
    ASSERT_EQ(run_qob(dir, {"a:", "arch", "sub/old.txt"}).status, 0);
    dir.write("sub/new.txt", incompressible(100, 2));
    // The file old.txt still has the date it was stored with, so -freshen and -update pass it
    // over, while -add and -move replace it regardless. The messages name new.txt first, though it
    // is given last.
    run_result r = run_qob(dir, {c.word, "arch", "sub/old.txt", "sub/new.txt"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.word;
    EXPECT_EQ(r.status, 0) << c.word;
    EXPECT_EQ(dir.exists("sub/old.txt"), !c.erased) << c.word;
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok);
    for (const auto& e : v.entries) {
      EXPECT_EQ(e.e.dir_name_len, 0) << c.word;
      // Compressed harder: stored here, since noise does not shrink.
      if (e.e.short_name == std::string("new.txt")) {
        // Checked for new.txt alone, because old.txt may still be the entry made by the plain add
        // above.
        EXPECT_EQ(e.e.need_major, 2) << c.word;
      }
    }
  }
}

}  // namespace
