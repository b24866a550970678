// The extract command from outside: extraction with and without stored
// directories, testing, printing, the overwrite rules, the one-file export,
// the version refusal and the modifiers.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/extract_fixture.h"
#include "support/run_qob.h"

using namespace qobtest;
using namespace extract_test;

namespace {

// Each test packs a small archive into a scratch directory, runs qob on it with one command and
// compares the complete output, and usually the exit status and the files on disk. Expected output
// is joined from helpers that each give one kind of line, followed by closing_line, which moves to
// standard error when entries are printed. Variations of a command are rows of a table, mostly run
// in a new directory each. Where a test runs qob several times in one directory, files left by an
// earlier run or written in between can decide what the next one does, so the order of those runs
// matters.
std::string export_line(const std::string& shown, const std::string& written) {
  char buffer[400];
  // The widths are minimums: "main.c" is filled with six spaces to twelve columns, and a longer
  // name is shown whole and pushes the rest to the right.
  std::snprintf(buffer, sizeof buffer, "Qob:  %-12s ==> %-12s -- extracted\n", shown.c_str(),
                written.c_str());
  return buffer;
}

std::string skipped(const std::string& shown) {
  char buffer[400];
  // Here the name column is fourteen wide, so "a.txt" is followed by nine spaces of padding.
  std::snprintf(buffer, sizeof buffer, "Qob:  %-14s -- skipped\n", shown.c_str());
  return buffer;
}

std::string bad_crc(const std::string& shown) {
  // The bell character is part of the output. The text does not begin with a line break, so it
  // continues the line that announced the file.
  return "Qob:  WARNING:  \aBad CRC, " + shown + " probably corrupted\n";
}

// There is no line break at the end: the answer comes from redirected input and is not echoed, so
// the next output follows directly on the same line.
std::string ask(const std::string& name) { return "Overwrite " + name + " (Yes/No/All)? "; }

// One file at the top, one a directory down and one two down. The base names differ, which lets
// PathModes find the source of a file after its directories were dropped.
const std::vector<stored_file> three_files = {
    {.short_name = "a.txt", .data = "alpha\n"},
    {.short_name = "b.txt", .data = "bravo bravo\n", .dir = "sub"},
    {.short_name = "c.txt", .data = std::string(40000, 'c'), .dir = "d1/d2"},
};

TEST(Extract, PathModes) {
  // x creates the stored directories, and -extract does the same. x: drops them, so all three
  // files land side by side. x:/ keeps the paths but creates no directory, so the two files in
  // directories cannot be opened and the status is 1, though a.txt is extracted.
  struct path_case {
    std::string command;
    std::string out;
    int status;
    std::vector<std::string> written;
  } cases[] = {
      {"x",
       line("a.txt", "extracted") + line("sub/b.txt", "extracted") +
           line("d1/d2/c.txt", "extracted"),
       0,
       {"a.txt", "sub/b.txt", "d1/d2/c.txt"}},
      {"x:",
       line("a.txt", "extracted") + line("b.txt", "extracted") + line("c.txt", "extracted"),
       0,
       {"a.txt", "b.txt", "c.txt"}},
      {"x:/",
       line("a.txt", "extracted") + "Qob:  ERROR:  Can't open sub/b.txt for output.\n" +
           "Qob:  ERROR:  Can't open d1/d2/c.txt for output.\n",
       1,
       {"a.txt"}},
      {"-extract",
       line("a.txt", "extracted") + line("sub/b.txt", "extracted") +
           line("d1/d2/c.txt", "extracted"),
       0,
       {"a.txt", "sub/b.txt", "d1/d2/c.txt"}},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("save.qob", build_archive(three_files));
    run_result r = run_qob(dir, {c.command, "save"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
    EXPECT_EQ(r.status, c.status) << c.command;
    for (const std::string& name : c.written) {
      std::string base = std::filesystem::path(name).filename().string();
      // The written name is traced back to its entry by base name, because "b.txt" and "sub/b.txt"
      // both stand for the second file.
      const stored_file* f = base == "a.txt"   ? &three_files[0]
                             : base == "b.txt" ? &three_files[1]
                                               : &three_files[2];
      EXPECT_EQ(dir.read(name), f->data) << c.command << " " << name;
      // Extraction also gives the file its stored date, which the overwrite rules of a later run
      // depend on.
      EXPECT_EQ(file_mtime(dir / name), unix_time(f->date, f->time)) << c.command << " " << name;
    }
    if (c.command == "x:/") {
      EXPECT_FALSE(dir.exists("sub"));
    }
  }
}

TEST(Extract, PatternsSelectAndNothingMatchedFails) {
  scratch_dir dir;
  dir.write("save.qob", build_archive(three_files));
  // Letter case is ignored in patterns, and "c*" without a directory reaches d1/d2/c.txt. The
  // output follows the order of the entries in the archive.
  run_result r = run_qob(dir, {"x", "save", "SUB/*.TXT", "c*"});
  EXPECT_EQ(r.out,
            line("sub/b.txt", "extracted") + line("d1/d2/c.txt", "extracted") + closing_line);
  EXPECT_FALSE(dir.exists("a.txt"));

  // Matching nothing is a failure in the exit status, although the message carries no error
  // prefix.
  r = run_qob(dir, {"x", "save", "nothing"});
  EXPECT_EQ(r.out, "No files matched.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(Extract, ArchiveNameWildcardAndMissingArchive) {
  scratch_dir dir;
  dir.write("save.qob", build_archive({three_files[0]}));
  run_result r = run_qob(dir, {"x", "sa*"});
  EXPECT_EQ(r.out, line("a.txt", "extracted") + closing_line);
  EXPECT_EQ(r.status, 0);

  // The message shows the pattern with .qob appended, as it does for a plain name that does not
  // exist.
  r = run_qob(dir, {"x", "zz*"});
  EXPECT_EQ(r.out, "Qob:  FATAL:  Could not open zz*.qob.\n" + closing_line);
  EXPECT_EQ(r.status, 1);

  r = run_qob(dir, {"x", "missing"});
  EXPECT_EQ(r.out, "Qob:  FATAL:  Could not open missing.qob.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(Extract, ModifierConflicts) {
  scratch_dir dir;
  dir.write("save.qob", build_archive({three_files[0]}));
  // Printing sends the closing line to standard error.
  struct modifier_case {
    // A fatal option stops the run before any entry is handled. The two warnings only drop a
    // modifier: xpO goes on printing and xNz goes on exporting, both with status 0. x@12x shows
    // that a number has to be digits to its end.
    std::string command, out;
    int status;
    std::string err;
  } cases[] = {
      {"xk", "Qob:  FATAL:  Option k is invalid.\n" + closing_line, 1, ""},
      // Refused before it prints anything.
      {"xpN", "Qob:  FATAL:  Option p is invalid.\n" + closing_line, 1, ""},
      {"xpO", "Qob:  WARNING:  Ignoring option O.\n\n\n********\na.txt\n********\nalpha\n", 0,
       closing_line},
      {"xNz", "Qob:  WARNING:  Option N is invalid.\n" + export_line("a.txt;1", "a.tzt") + closing_line,
       0, ""},
      {"x@12x", "Qob:  FATAL:  Invalid number 12x\n" + closing_line, 1, ""},
  };
  for (const auto& c : cases) {
    run_result r = run_qob(dir, {c.command, "save"});
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.status, c.status) << c.command;
  }
}

TEST(Extract, TestingDecodesAndWritesNothing) {
  std::vector<stored_file> files = three_files;
  // Plain xN leaves this entry out without a word, so the first expected output has no line for
  // it.
  files.push_back({.short_name = "gone.txt", .data = "deleted\n", .deleted = 1});
  scratch_dir dir;
  dir.write("save.qob", build_archive(files));

  run_result r = run_qob(dir, {"xN", "save"});
  EXPECT_EQ(r.out, line("a.txt", "OK") + line("sub/b.txt", "OK") + line("d1/d2/c.txt", "OK") +
                       "Qob:  Archive seems OK.\n" + closing_line);
  EXPECT_EQ(r.status, 0);

  // The novice word takes deleted entries too.
  r = run_qob(dir, {"-test", "save"});
  EXPECT_EQ(r.out, line("a.txt", "OK") + line("sub/b.txt", "OK") + line("d1/d2/c.txt", "OK") +
                       line("gone.txt", "OK") + "Qob:  Archive seems OK.\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  // Checked after both runs, so neither form of the test command may leave a file or a directory.
  EXPECT_FALSE(dir.exists("a.txt"));
  EXPECT_FALSE(dir.exists("sub"));
}

TEST(Extract, BadCrcIsReportedAndCounted) {
  std::vector<stored_file> files = three_files;
  // Only the stored checksum is wrong and the data is intact, so the extracted file can still be
  // compared with the original text.
  files[1].data_crc = 0x1234;
  scratch_dir dir;
  dir.write("save.qob", build_archive(files));

  run_result r = run_qob(dir, {"xN", "save"});
  // announce gives the line up to the point where "OK" would stand, and the warning completes it.
  // The count at the end takes the place of "Archive seems OK."
  EXPECT_EQ(r.out, line("a.txt", "OK") + announce("sub/b.txt") + bad_crc("sub/b.txt") +
                       line("d1/d2/c.txt", "OK") + "Qob:  WARNING:  1 File(s) with bad CRC.\n" +
                       closing_line);
  EXPECT_EQ(r.status, 1);

  // Extracted anyway: the file is kept for what it is worth.
  r = run_qob(dir, {"x", "save"});
  // The result word comes first and the warning follows on the same line, so the file is already
  // written when the mismatch is reported.
  EXPECT_EQ(r.out, line("a.txt", "extracted") + announce("sub/b.txt") + "extracted   " +
                       bad_crc("sub/b.txt") + line("d1/d2/c.txt", "extracted") +
                       "Qob:  WARNING:  1 File(s) with bad CRC.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("sub/b.txt"), files[1].data);

  r = run_qob(dir, {"xp", "save", "b.txt"});
  // The printed data is followed by the warning between two rows of stars, to set it apart from
  // the file's own text. Standard error repeats the warning without the program's prefix, so it is
  // seen when the output is redirected.
  EXPECT_EQ(r.out, "\n\n********\nsub/b.txt\n********\n" + files[1].data + "\n******\n" +
                       bad_crc("sub/b.txt") + "\n******\n" +
                       "Qob:  WARNING:  1 File(s) with bad CRC.\n");
  EXPECT_EQ(r.err, "WARNING:  \aBad CRC, sub/b.txt probably corrupted\n" + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(Extract, PrintingShowsHeadingAndRawBytes) {
  // The length is given because the text starts with a NUL: without it the string would be empty.
  // The carriage return, line feed and 0x1A are bytes that a text-mode stream may alter on some
  // systems.
  std::string binary("\0\x01\xff\r\n\x1a tail", 10);
  scratch_dir dir;
  dir.write("save.qob", build_archive({three_files[0], {.short_name = "bin.dat", .data = binary}}));

  // The closing line goes to standard error, so that quietly printed
  // output is exactly the stored bytes.
  run_result r = run_qob(dir, {"xp", "save"});
  EXPECT_EQ(r.out, "\n\n********\na.txt\n********\nalpha\n\n\n********\nbin.dat\n********\n" +
                       binary);
  EXPECT_EQ(r.err, closing_line);
  EXPECT_EQ(r.status, 0);

  // With q the heading goes too, and standard output is the stored bytes and nothing else.
  r = run_qob(dir, {"xpq", "save", "bin.dat"});
  EXPECT_EQ(r.out, binary);
  EXPECT_EQ(r.err, closing_line);

  r = run_qob(dir, {"-print", "save", "a.txt"});
  EXPECT_EQ(r.out, "\n\n********\na.txt\n********\nalpha\n");
  EXPECT_EQ(r.err, closing_line);
  EXPECT_FALSE(dir.exists("a.txt"));
}

TEST(Extract, DeletedModes) {
  scratch_dir dir;
  dir.write("save.qob", build_archive({{.short_name = "live.txt", .data = "1"},
                                       {.short_name = "dead.txt", .data = "2", .deleted = 1}}));
  struct deleted_case {
    // One d adds deleted entries to the live ones, and a second d leaves only the deleted ones.
    std::string command, out;
  } cases[] = {
      {"xN", line("live.txt", "OK")},
      {"xNd", line("live.txt", "OK") + line("dead.txt", "OK")},
      {"xNdd", line("dead.txt", "OK")},
  };
  for (const auto& c : cases) {
    run_result r = run_qob(dir, {c.command, "save"});
    EXPECT_EQ(r.out, c.out + "Qob:  Archive seems OK.\n" + closing_line) << c.command;
  }
}

TEST(Extract, OverwriteRules) {
  // An existing file with exactly this date is not older and is therefore skipped, like a newer
  // one.
  const std::time_t stored = unix_time(default_date, default_time);
  const std::time_t older = stored - 86400;
  const std::time_t newer = stored + 86400;
  struct overwrite_case {
    // O drops the question and S drops the date rule. xO still skips a file of equal or later
    // date, xS still asks, and xSO does neither. An answer that is not understood, an empty line
    // included, repeats the question: "maybe", an empty line and "n" make three questions.
    std::string command;
    std::time_t existing;
    std::string input;
    std::string out;
    bool replaced;
  } cases[] = {
      {"x", stored, "", skipped("a.txt"), false},
      {"xO", stored, "", skipped("a.txt"), false},
      {"x", newer, "", skipped("a.txt"), false},
      {"xS", stored, "y\n", ask("a.txt") + line("a.txt", "extracted"), true},
      {"xSO", stored, "", line("a.txt", "extracted"), true},
      {"xSO", newer, "", line("a.txt", "extracted"), true},
      {"x", older, "Yes\n", ask("a.txt") + line("a.txt", "extracted"), true},
      {"x", older, "NO\n", ask("a.txt"), false},
      {"x", older, "maybe\n\nn\n", ask("a.txt") + ask("a.txt") + ask("a.txt"), false},
      {"x", older, "maybe\nyes\n", ask("a.txt") + ask("a.txt") + line("a.txt", "extracted"), true},
      // At the end of input the question is answered "n", once, and its
      // line is ended.
      {"x", older, "", ask("a.txt") + "\n", false},
      {"xO", older, "", line("a.txt", "extracted"), true},
      // A single "o" counts for nothing; two make one "O".
      {"xo", older, "y\n", ask("a.txt") + line("a.txt", "extracted"), true},
      {"xoo", older, "", line("a.txt", "extracted"), true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("save.qob", build_archive({three_files[0]}));
    dir.write("a.txt", "old");
    // Has to follow the write, which sets the modification time to now.
    set_mtime(dir / "a.txt", c.existing);
    run_result r = run_qob(dir, {c.command, "save"}, {.input = c.input});
    // Several rows use the same command and differ only in the answers.
    std::string label = c.command + " " + c.input;
    EXPECT_EQ(r.out, c.out + closing_line) << label;
    // Skipping a file or answering no is not a failure.
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(dir.read("a.txt"), c.replaced ? "alpha\n" : "old") << label;
  }
}

TEST(Extract, AllAnswersEveryLaterQuestion) {
  scratch_dir dir;
  dir.write("save.qob", build_archive({{.short_name = "a.txt", .data = "new a"},
                                       {.short_name = "b.txt", .data = "new b"},
                                       {.short_name = "c.txt", .data = "new c"}}));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    dir.write(name, "old");
    // One hour older than the entries, so the date rule permits replacement and each file leads to
    // a question.
    set_mtime(dir / name, unix_time(default_date, default_time) - 3600);
  }
  // The second answer, "n", stays unread: after "All" b.txt is replaced without a question. The
  // patterns leave c.txt old for the next run, which also shows that "All" does not outlast the
  // run it was given in.
  run_result r = run_qob(dir, {"x", "save", "a.txt", "b.txt"}, {.input = "All\nn\n"});
  EXPECT_EQ(r.out,
            ask("a.txt") + line("a.txt", "extracted") + line("b.txt", "extracted") + closing_line);
  EXPECT_EQ(dir.read("b.txt"), "new b");

  // Without input every question is asked once and left at "n".
  r = run_qob(dir, {"x", "save", "c.txt"});
  EXPECT_EQ(r.out, ask("c.txt") + "\n" + closing_line);
  EXPECT_EQ(dir.read("c.txt"), "old");
}

TEST(Extract, SingleFileExport) {
  // The first entry carries a size and a checksum that do not fit its data, to show that the
  // export copies the stored fields and does not compute them. The second has its generation flags
  // at zero and is listed without a suffix. The third is generation 7 and is listed as makefile;7.
  std::vector<stored_file> files = {
      {.short_name = "readme.txt",
       .data = "packed readme",
       .method = 1,
       .orig_size = 500,
       .data_crc = 0xBEEF,
       .comment = "a comment"},
      {.short_name = "main.c",
       .data = "packed main",
       .method = 2,
       .need_major = 2,
       .need_minor = 1,
       .gen_flags = 0},
      {.short_name = "makefile", .data = "plain", .data_crc = 0x0001, .gen_number = 7},
  };
  scratch_dir dir;
  dir.write("save.qob", build_archive(files));
  run_result r = run_qob(dir, {"xz", "save"});
  EXPECT_EQ(r.out, export_line("readme.txt;1", "readme.tzt") + export_line("main.c", "main.czz") +
                       export_line("makefile;7", "makefile.zzz") + closing_line);
  // The CRC-16 is not checked: the data stays compressed.
  EXPECT_EQ(r.status, 0);

  const char* names[] = {"readme.tzt", "main.czz", "makefile.zzz"};
  std::vector<std::string> exported;
  for (size_t i = 0; i < files.size(); ++i) {
    const stored_file& f = files[i];
    // The expected header is built field by field in file order. These fields take 22 bytes, and
    // the name field brings it to 35, the offset used wherever a test cuts an export apart.
    std::string head;
    put(head, 0x07FE, 2);
    head.push_back(1);
    head.push_back(static_cast<char>(f.method));
    put(head, f.date, 2);
    put(head, f.time, 2);
    // The checksum stands in the header as the entry has it: 0xBEEF for readme.txt, and the
    // computed value where the entry sets none.
    put(head, f.data_crc ? *f.data_crc : crc16_of(0, f.data.data(), f.data.size()), 2);
    // The unpacked size comes first, then the packed one. For readme.txt that is 500 and then 13,
    // the length of "packed readme".
    put(head, f.orig_size ? *f.orig_size : static_cast<uint32_t>(f.data.size()), 4);
    put(head, static_cast<uint32_t>(f.data.size()), 4);
    head.push_back(static_cast<char>(f.need_major));
    head.push_back(static_cast<char>(f.need_minor));
    put(head, static_cast<uint32_t>(f.comment.size()), 2);
    std::string name = f.short_name;
    // The name field has a fixed width and is filled with NULs: "main.c" takes six bytes and seven
    // NULs follow. Without the fill the comment and the data would start too early.
    name.resize(13, '\0');
    EXPECT_EQ(dir.read(names[i]), head + name + f.comment + f.data) << names[i];
    // Kept for the printing check below, which splits the same bytes in two.
    exported.push_back(head + name + f.comment + f.data);
  }

  // Printed, the export has the heading block between its header and its
  // data, and no announce line to complete.
  r = run_qob(dir, {"xzp", "save", "makefile"});
  const std::string& makefile = exported[2];
  // makefile has no comment, so its data begins right at offset 35 and the heading is inserted
  // there. The heading shows the name without the generation suffix that the export line has.
  EXPECT_EQ(r.out, makefile.substr(0, 35) + "\n\n********\nmakefile\n********\n" +
                       makefile.substr(35));
  EXPECT_EQ(r.err, closing_line);
  EXPECT_EQ(r.status, 0);
}

TEST(Extract, SingleFileNamesFromExtensions) {
  struct name_case {
    // The extension becomes three letters with z in the middle: abc gives azc and ab gives azb.
    // Missing letters are z as well, so c gives czz and no extension gives zzz.
    std::string stored, written;
  } cases[] = {{"a", "a.zzz"}, {"b.c", "b.czz"}, {"d.ab", "d.azb"}, {"e.abc", "e.azc"}};
  std::vector<stored_file> files;
  for (const auto& c : cases) files.push_back({.short_name = c.stored, .data = "x"});
  scratch_dir dir;
  dir.write("save.qob", build_archive(files));
  run_result r = run_qob(dir, {"xz:", "save"});
  EXPECT_EQ(r.status, 0);
  for (const auto& c : cases) EXPECT_TRUE(dir.exists(c.written)) << c.written;
}

TEST(Extract, VersionNeededAndUnknownMethod) {
  scratch_dir dir;
  // 2.1 is accepted and 2.2 is not, so the minor number counts too. A version refusal comes before
  // the file is announced, whereas the unknown method is met after the announcement and its error
  // continues that line.
  dir.write(
      "save.qob",
      build_archive({{.short_name = "v21.txt", .data = "ok", .need_major = 2, .need_minor = 1},
                     {.short_name = "v22.txt", .data = "no", .need_major = 2, .need_minor = 2},
                     {.short_name = "v30.txt", .data = "no", .need_major = 3},
                     {.short_name = "odd.bin", .data = "??", .method = 5}}));
  run_result r = run_qob(dir, {"x", "save"});
  EXPECT_EQ(r.out, line("v21.txt", "extracted") +
                       "Qob:  ERROR:  Qob 2.2 is needed to extract v22.txt.\n"
                       "Qob:  ERROR:  Qob 3.0 is needed to extract v30.txt.\n" +
                       announce("odd.bin") +
                       "Qob:  ERROR:  File odd.bin:  impossible packing method.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.exists("v21.txt"));
  EXPECT_FALSE(dir.exists("v22.txt"));
  // The failure comes after the file was announced, and still no empty or partial output may
  // remain.
  EXPECT_FALSE(dir.exists("odd.bin"));

  // Printing leaves the disk alone.
  dir.write("odd.bin", "mine");
  r = run_qob(dir, {"xp", "save", "odd.bin"});
  EXPECT_EQ(r.out,
            "\n\n********\nodd.bin\n********\n"
            "Qob:  ERROR:  File odd.bin:  impossible packing method.\n");
  EXPECT_EQ(r.err, closing_line);
  // An entry that could not be restored is a failed run.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("odd.bin"), "mine");
}

// A stored name is written as it is stored; only a name this host cannot
// hold gets its short form.
TEST(Extract, NamesAreWrittenAsStored) {
  struct name_case {
    stored_file f;
    std::string written;
  } cases[] = {
      {{.short_name = "myflongf.tex", .data = "1", .long_name = "my long file.text"},
       "my long file.text"},
      {{.short_name = "features.h", .data = "2", .long_name = "Features-Time64.H"},
       "Features-Time64.H"},
      {{.short_name = "t.txt", .data = "3", .long_name = "\xc3\xa9t\xc3\xa9.txt"},
       "\xc3\xa9t\xc3\xa9.txt"},
      // The long name belongs to the hosts that wrote it.
      {{.short_name = "other.txt", .data = "4", .long_name = "Other Name.txt", .host_system = 3},
       "other.txt"},
      {{.short_name = "d1.txt", .data = "5", .long_name = "."}, "X"},
      {{.short_name = "d2.txt", .data = "6", .long_name = ".."}, "_"},
      {{.short_name = "", .data = "7"}, "X"},
      {{.short_name = "s.txt", .data = "8", .long_name = "../../escape.txt"}, "escape.txt"},
      {{.short_name = "s2.txt", .data = "9", .dir = "sub", .long_name = "a/b.txt"}, "sub/b.txt"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("save.qob", build_archive({c.f}));
    run_result r = run_qob(dir, {"x", "save"});
    // The announced name is the one really used on disk, not the stored one where the two differ.
    EXPECT_EQ(r.out, line(c.written, "extracted") + closing_line) << c.written;
    EXPECT_EQ(r.status, 0) << c.written;
    EXPECT_EQ(dir.read(c.written), c.f.data) << c.written;
  }
}

// A tree with the traps of real ones comes back as stored: long names whose
// short forms collide, capitals in names and directories, UTF-8 names.  Of
// two names that differ only in letter case the second is reported.
TEST(Extract, ATreeComesBackAsStored) {
  // Several entries share a short name in the same directory, so any fallback to short names would
  // make files collide. Only the two xt_connmark files differ in nothing but letter case, and only
  // for them is a refusal expected.
  const std::vector<stored_file> files = {
      {.short_name = "features.h", .data = "plain", .dir = "include"},
      {.short_name = "features.h",
       .data = "time64",
       .dir = "include",
       .long_name = "features-time64.h"},
      {.short_name = "gl.h", .data = "gl", .dir = "include/GL"},
      {.short_name = "xt_connm.h",
       .data = "upper",
       .dir = "include/linux",
       .long_name = "xt_CONNMARK.h"},
      {.short_name = "xt_connm.h",
       .data = "lower",
       .dir = "include/linux",
       .long_name = "xt_connmark.h"},
      {.short_name = "_.txt", .data = "e acute", .long_name = "\xc3\xa9.txt"},
      {.short_name = "_.txt", .data = "A umlaut", .long_name = "\xc3\x84.txt"},
      {.short_name = "d.txt", .data = "d"},
      {.short_name = "_.txt", .data = "japanese", .long_name = "\xe6\x97\xa5\xe6\x9c\xac.txt"},
  };
  scratch_dir dir;
  dir.write("save.qob", build_archive(files));
  std::filesystem::create_directory(dir / "out");
  // Extraction runs in out/, so the tree below it holds extracted files only and can be compared
  // as a whole.
  run_result r = run_qob(dir, {"x", "../save.qob"}, {.cwd = dir / "out"});
  EXPECT_EQ(r.out, line("include/features.h", "extracted") +
                       line("include/features-time64.h", "extracted") +
                       line("include/GL/gl.h", "extracted") +
                       line("include/linux/xt_CONNMARK.h", "extracted") +
                       "Qob:  ERROR:  include/linux/xt_connmark.h would replace "
                       "include/linux/xt_CONNMARK.h, extracted in this run -- not extracted.\n" +
                       line("\xc3\xa9.txt", "extracted") + line("\xc3\x84.txt", "extracted") +
                       line("d.txt", "extracted") +
                       line("\xe6\x97\xa5\xe6\x9c\xac.txt", "extracted") + closing_line);
  EXPECT_EQ(r.status, 1);
  // The list is in byte order: capitals come before small letters, so GL precedes features, and
  // the UTF-8 names follow the ASCII ones.
  EXPECT_EQ(tree(dir / "out"),
            (std::vector<std::string>{
                "d.txt", "include", "include/GL", "include/GL/gl.h", "include/features-time64.h",
                "include/features.h", "include/linux", "include/linux/xt_CONNMARK.h",
                "\xc3\x84.txt", "\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"}));
  for (const stored_file& f : files) {
    // This entry was refused, and its path in the other letter case belongs to the first file with
    // other contents.
    if (f.data == "lower") continue;
    // An entry without a long name is written under its short one.
    std::string path =
        (f.dir.empty() ? "" : f.dir + "/") + (f.long_name.empty() ? f.short_name : f.long_name);
    EXPECT_EQ(dir.read("out/" + path), f.data) << path;
  }
}

TEST(Extract, GenerationsShowTheirSuffix) {
  scratch_dir dir;
  dir.write(
      "save.qob",
      build_archive(
          {{.short_name = "f.txt", .data = "one", .date = dos_date(2020, 1, 1), .gen_flags = 0x83},
           {.short_name = "f.txt", .data = "two", .gen_flags = 0xC3, .gen_number = 2}},
          {.gen_settings = 0x83}));
  // Without patterns only the newest generation.
  run_result r = run_qob(dir, {"xN", "save"});
  EXPECT_EQ(r.out, line("f.txt;2", "OK") + "Qob:  Archive seems OK.\n" + closing_line);
  // A number after the semicolon selects one generation, here the older one, which a run without
  // patterns passes over.
  r = run_qob(dir, {"xN", "save", "f.txt;1"});
  EXPECT_EQ(r.out, line("f.txt;1", "OK") + "Qob:  Archive seems OK.\n" + closing_line);

  // Every generation goes to the same file: the newer one asks about the
  // older one written just before.
  r = run_qob(dir, {"x", "save", "f.txt;"}, {.input = "y\n"});
  EXPECT_EQ(r.out, line("f.txt;1", "extracted") + ask("f.txt") + line("f.txt;2", "extracted") +
                       closing_line);
  EXPECT_EQ(dir.read("f.txt"), "two");
}

TEST(Extract, StartPositionShiftsEveryPosition) {
  // The archive behind 500 bytes of something else: its positions are all
  // 500 short.
  std::vector<stored_file> files = three_files;
  // Used only by the export at the end, which has to find the comment by its own stored position.
  files[1].comment = "shifted comment\n";
  layout where;
  // Reports where the entries and their data lie in the archive as built, before the 500 bytes are
  // put in front.
  std::string archive = build_archive(files, {}, &where);
  scratch_dir dir;
  dir.write("save.qob", std::string(500, 'j') + archive);
  // The command takes true positions in the file as it now is. Comparing them with the stored ones
  // gives the shift: a data position stored as p really lies at p + 500, and the same 500 then
  // applies to the entries that follow.
  uint32_t first = where.entry_pos[0] + 500;
  uint32_t data = where.data_pos[0] + 500;
  std::string command = "xN@" + std::to_string(first) + "," + std::to_string(data);
  // All three files have to test OK. A shift applied only to the first entry would lose the other
  // two.
  run_result r = run_qob(dir, {command, "save"});
  EXPECT_EQ(r.out, "Qob:  Starting at " + std::to_string(first) + " (offset " +
                       std::to_string(data) + ")\n" + line("a.txt", "OK") +
                       line("sub/b.txt", "OK") + line("d1/d2/c.txt", "OK") +
                       "Qob:  Archive seems OK.\n" + closing_line);
  EXPECT_EQ(r.status, 0);

  // The export finds the comment at its shifted position too.
  command = "xz@" + std::to_string(first) + "," + std::to_string(data);
  r = run_qob(dir, {command, "save", "b.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  // After the 35 header bytes come the comment and then the data, so a comment read from its
  // unshifted position would show here as wrong text.
  EXPECT_EQ(dir.read("b.tzt").substr(35), files[1].comment + files[1].data);
}

TEST(Extract, HeaderConsistencyWarningSetsStatus) {
  scratch_dir dir;
  dir.write("save.qob",
            build_archive({three_files[0]}, {.first_entry_check = static_cast<uint32_t>(-41)}));
  run_result r = run_qob(dir, {"x", "save"});
  EXPECT_EQ(r.out, "Qob:  WARNING:  Archive header failed consistency check.\n" +
                       line("a.txt", "extracted") + closing_line);
  // Unlike the warnings about ignored options, this one turns the status to 1 even though each
  // file came out.
  EXPECT_EQ(r.status, 1);
}

}  // namespace
