// The names qob a stores and where it takes them from: modifiers, names read
// under I, names too long to store, and the 32-bit limits of the format.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

std::string line(const std::string& path, const std::string& what, int width = 0) {
  std::string padded = path;
  if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<size_t>(width), ' ');
  return "Qob:  " + padded + " --  ( 0%) " + what + "\n";
}

TEST(AddNames, BadModifiersEndTheRunBeforeTheArchiveIsMade) {
  const struct {
    const char* command;
    std::string out;
  } cases[] = {
      {"Tu", "Qob:  FATAL:  Option u is invalid.\n"},
      {"afh", "Qob:  FATAL:  \"f\" and \"h\" can't both be used\n"},
      {"ak", "Qob:  FATAL:  Option k is invalid.\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("f.txt", "f");
    std::vector<std::string> args = {c.command, "arch"};
    if (c.command[0] != 'T') args.push_back("f.txt");
    run_result r = run_qob(dir, args);
    EXPECT_EQ(r.out, c.out + closing_line) << c.command;
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_FALSE(dir.exists("arch.qob")) << c.command;
  }
}

TEST(AddNames, QuietWithoutDirectories) {
  scratch_dir dir;
  dir.write("sub/deeper/f.txt", "f");
  run_result r = run_qob(dir, {"aq:f", "arch", "sub/deeper/f.txt"});
  EXPECT_EQ(r.out, closing_line);
  EXPECT_EQ(r.status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_EQ(v.entries[0].e.dir_name_len, 0);
  EXPECT_STREQ(v.entries[0].e.short_name, "f.txt");

  // Without directories, a file of the same name elsewhere is the same file.
  dir.write("other/f.txt", "g");
  r = run_qob(dir, {"a:f", "arch", "other/f.txt"});
  EXPECT_EQ(r.out, line("other/f.txt", "replaced") + closing_line);
  // With them, it is another one.
  dir.write("third/f.txt", "h");
  r = run_qob(dir, {"af", "arch", "third/f.txt"});
  EXPECT_EQ(r.out, line("third/f.txt", "added") + closing_line);
}

TEST(AddNames, LongNamesOnlyWhereTheShortNameDiffers) {
  scratch_dir dir;
  dir.write("readme.txt", "r");
  dir.write("verylongname.text", "v");
  run_result r = run_qob(dir, {"aIf", "arch"}, {.input = "readme.txt\nVeryLongName.Text\n"});
  EXPECT_EQ(r.out, line("readme.txt", "added", 20) + line("verylongname.text", "added", 20) +
                       closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_STREQ(v.entries[0].e.short_name, "readme.txt");
  EXPECT_EQ(v.entries[0].e.long_name_len, 0);
  EXPECT_STREQ(v.entries[1].e.short_name, "verylong.tex");
  EXPECT_STREQ(v.entries[1].e.long_name, "verylongname.text");
}

TEST(AddNames, StandardInputLines) {
  scratch_dir dir;
  for (const char* name : {"my file.c", "b.c", "d.c", "arch.bak", "sub/arch.bak", "sub/e.c"}) {
    dir.write(name, name);
  }
  // A line is one name, blanks included; a tab ends it; empty lines are
  // passed over.  The archive and its backup are never added, under any
  // spelling, while another file that only shares the backup's name is.  A
  // backslash or a colon is part of a name on this host, not a separator.
  dir.write("f\\g:h", "f");
  const std::string input =
      "my file.c\nb.c\tx\n\n\t\nd.c\narch.qob\nARCH.BAK\nsub/e.c\nf\\g:h\nsub/arch.bak";
  run_result r = run_qob(dir, {"aIf", "arch"}, {.input = input});
  EXPECT_EQ(r.out, line("my file.c", "added", 20) + line("b.c", "added", 20) +
                       line("d.c", "added", 20) + line("sub/e.c", "added", 20) +
                       line("f\\g:h", "added", 20) + line("sub/arch.bak", "added", 20) +
                       closing_line);
  EXPECT_EQ(r.status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 6u);
  EXPECT_STREQ(v.entries[0].e.long_name, "my file.c");
  EXPECT_STREQ(v.entries[3].e.dir_name, "sub");
  EXPECT_EQ(v.entries[4].e.dir_name_len, 0);
  EXPECT_STREQ(v.entries[4].e.long_name, "f\\g:h");
  EXPECT_STREQ(v.entries[5].e.dir_name, "sub");
}

TEST(AddNames, DirectoriesAndMissingNamesAreNotFiles) {
  scratch_dir dir;
  dir.write("sub/f.c", "f");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  run_result r = run_qob(dir, {"aIf", "arch"}, {.input = "sub\npipe\nnothing\nsub/f.c\n"});
  EXPECT_EQ(r.out, "Qob:  ERROR:  Could not open sub.\n"
                   "Qob:  ERROR:  Could not open pipe.\n"
                   "Qob:  ERROR:  Could not open nothing.\n" +
                       line("sub/f.c", "added", 20) + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

TEST(AddNames, NamesTooLongToStoreAreRefused) {
  scratch_dir dir;
  const std::string long_file = std::string(255, 'n');
  const std::string long_dir = std::string(127, 'd') + "/" + std::string(127, 'e');
  dir.write(long_file, "x");
  dir.write(long_dir + "/f.c", "y");
  dir.write("ok.c", "z");
  const std::string input = long_file + "\n" + long_dir + "/f.c\nok.c\n";
  run_result r = run_qob(dir, {"aIf", "arch"}, {.input = input});
  EXPECT_EQ(r.out, "Qob:  ERROR:  The name " + long_file + " is too long to be stored.\n" +
                       "Qob:  ERROR:  The name " + long_dir + "/f.c is too long to be stored.\n" +
                       line("ok.c", "added", 20) + closing_line);
  EXPECT_EQ(r.status, 1);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.entries.size(), 1u);

  // Without directories the long directory does not matter, nor does a path
  // longer than any stored name.
  const std::string deeper = long_dir + "/" + std::string(20, 'g');
  dir.write(deeper + "/h.c", "h");
  r = run_qob(dir, {"aI:f", "arch"}, {.input = long_dir + "/f.c\n" + deeper + "/h.c\n"});
  EXPECT_EQ(r.out, line(long_dir + "/f.c", "added", 20) + line(deeper + "/h.c", "added", 20) +
                       closing_line);
  EXPECT_EQ(r.status, 0);
}

// Sparse files stand in for files of several gigabytes.
bool make_sparse(const std::filesystem::path& path, uint64_t size) {
  std::FILE* s = std::fopen(path.c_str(), "wb");
  if (!s) return false;
  bool ok = ftruncate(fileno(s), static_cast<off_t>(size)) == 0;
  std::fclose(s);
  return ok;
}

TEST(AddNames, FilesOfFourGigabytesAreRefused) {
  scratch_dir dir;
  if (!make_sparse(dir / "huge.bin", uint64_t{1} << 32)) GTEST_SKIP() << "no sparse files";
  dir.write("small.txt", "s");
  run_result r = run_qob(dir, {"af", "arch", "huge.bin", "small.txt"});
  EXPECT_EQ(r.out, "Qob:  ERROR:  huge.bin is 4 GB or larger and cannot be added.\n" +
                       line("small.txt", "added", 9) + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

TEST(AddNames, DataPastFourGigabytesFailsTheFile) {
  scratch_dir dir;
  // An archive of one entry whose end-of-chain entry sits just below 4 GiB.
  const uint32_t end_pos = 0xFFFFFC00u;
  std::FILE* s = std::fopen((dir / "arch.qob").c_str(), "w+b");
  ASSERT_TRUE(s);
  write_archive_header(header_template, s);
  dir_entry e{};
  e.entry_tag = 0xFDC4A7DCu;
  e.entry_type = 2;
  e.extra_len = 10;
  e.next_entry_pos = end_pos;
  e.data_pos = 42 + 66 + 5;
  std::strcpy(e.short_name, "old.txt");
  write_dir_entry(e, s);
  dir_entry end{};
  end.entry_tag = 0xFDC4A7DCu;
  end.entry_type = 2;
  bool placed = fseeko(s, end_pos, SEEK_SET) == 0 && write_dir_entry(end, s) == 0;
  std::fclose(s);
  if (!placed) GTEST_SKIP() << "no sparse files";

  dir.write("f.bin", incompressible(2000));
  run_result r = run_qob(dir, {"af", "arch", "f.bin"});
  EXPECT_EQ(r.out, "Qob:  f.bin -- Qob:  FATAL:  f.bin would carry the archive past 4 GB.\n"
                   "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_STREQ(v.entries[0].e.short_name, "old.txt");
  // The failed file's entry ends the chain; its data is cut off.
  const uint32_t failed_entry = end_pos + 56;
  EXPECT_EQ(v.end_pos, failed_entry);
  EXPECT_EQ(v.size, uint64_t{failed_entry} + 66 + 5 + 56);
}

}  // namespace
