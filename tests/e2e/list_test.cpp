// The listing commands from outside: exact output and status.

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>

#include "codecs/crc16.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

// Runs the qob program on small archives and compares what it prints, byte for byte, with the
// expected listing, together with its exit status. A test describes its entries, has build turn
// them into archive bytes, writes those into its own scratch directory and hands the command line
// to run_qob. The strings below are the fixed pieces from which the expected tables are put
// together, so a change in the program's layout shows up there first. The later tests damage the
// bytes between building and writing, and check that the listing still ends in order.
const std::string heading =
    "Length    CF  Size Now  Date      Time\n"
    "--------  --- --------  --------- --------\n";
// Closes the table above the totals line. It repeats the dashes under the heading, so a changed
// column width has to be made in both strings.
const std::string rule = "--------  --- --------  --------- --------\n";
// Stands between the totals and the notes or legends of the full table. The fast form has its own,
// shorter line of five dashes.
const std::string dash12 = "------------\n";
// Two blanks set it off from the stored size and one ends it. After it come a comment mark (C or
// blank) and a blank before the name, which is why plain names are written with two leading blanks
// below.
const std::string when = "   2 Jan 20 03:04:06 ";  // the writer's default date and time
const std::string no_match = "Qob:  No files matched.\n";

// The blank line in front belongs to the program's output for each archive block, also for the
// first one.
std::string archive_line(const std::string& name) { return "\nArchive " + name + ":\n"; }

// An entry of 2n bytes stored in n: factor 50%.  Names longer than a short
// name go into the long name.
test_entry file(const std::string& name, size_t n = 10) {
  // A 15-character name such as fifteen-chars.c is cut to fifteen-char here and kept whole in
  // long_name. A name of exactly 12 characters still counts as short. With the default n of 10 the
  // listing shows 20, 50% and 10, the numbers most tests expect.
  test_entry e{.name = name.substr(0, 12),
               .data = std::string(n, 'x'),
               .data_crc = 0x1234,
               .orig_size = static_cast<uint32_t>(2 * n)};
  if (name.size() > 12) e.long_name = name;
  return e;
}

// Builds on file() with the length of data, so the original size is twice that length: "12345"
// lists as 10 bytes stored in 5. The CRC stays 0x1234 whatever the data holds, because the listing
// shows the stored value.
test_entry with_comment(const std::string& name, const std::string& data,
                        const std::string& comment) {
  test_entry e = file(name, data.size());
  e.data = data;
  e.comment = comment;
  return e;
}

// The second argument carries header settings such as the archive comment or generation settings.
// It is taken by value and its entries are overwritten, so entries set in it by a caller are lost.
built_archive build(const std::vector<test_entry>& entries, test_archive a = {}) {
  a.entries = entries;
  return build_archive(a);
}

// Adds the closing line itself, so callers pass the output without it. No call here gives err,
// which means that warnings and error messages are expected in the normal output and the error
// stream must stay empty. The EXPECT forms let one failure report output, errors and status
// together.
void expect_run(const run_result& r, const std::string& out, int status,
                const std::string& err = "") {
  EXPECT_EQ(r.out, out + closing_line);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

TEST(Listing, EmptyArchiveEndsWithStatusOne) {
  scratch_dir dir;
  dir.write("save.qob", build({}).bytes);
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + no_match + "(The archive is empty.)\n", 1);
}

// 53 bytes stored for 100 save 47%, and 336 for 1000 save 66%. The total factor comes from the
// sums, 346 of 1020 or 66%, and not from the mean of 50 and 66, which would be 58. The two runs
// also name the archive once without and once with its extension.
TEST(Listing, OneFileAndTwoFiles) {
  scratch_dir dir;
  dir.write("one.qob",
            build({{.name = "readme.txt", .data = std::string(53, 'x'), .orig_size = 100}}).bytes);
  dir.write("two.qob",
            build({file("a.c"), {.name = "b.c", .data = std::string(336, 'x'), .orig_size = 1000}})
                .bytes);
  expect_run(run_qob(dir, {"l", "one"}),
             archive_line("one.qob") + heading + "     100  47%       53" + when +
                 "  readme.txt\n" + rule + "     100  47%       53     1 file\n",
             0);
  expect_run(run_qob(dir, {"l", "two.qob"}),
             archive_line("two.qob") + heading + "      20  50%       10" + when + "  a.c\n" +
                 "    1000  66%      336" + when + "  b.c\n" + rule +
                 "    1020  66%      346     2 files\n",
             0);
}

TEST(Listing, DeletedEntriesByDeletedMode) {
  scratch_dir dir;
  std::vector<test_entry> entries = {file("a"), file("b"), file("c"), file("d"), file("e")};
  // Marks b, c and e, so that deleted entries lie next to each other, between live ones and at the
  // end of the chain.
  entries[1].deleted_flag = entries[2].deleted_flag = entries[4].deleted_flag = 1;
  dir.write("save.qob", build(entries).bytes);

  // Used for deleted entries too, since their sizes and date print the same. The totals follow
  // what is listed: 40 bytes for the two live files, 100 for all five, 60 for the three deleted
  // ones.
  const std::string live = "      20  50%       10" + when;
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + live + "  a\n" + live + "  d\n" + rule +
                 "      40  50%       20     2 files\n" + dash12 + "There are 3 deleted files.\n",
             0);
  // One d: everything, with the D marks and one more blank before the names.
  expect_run(run_qob(dir, {"ld", "save"}),
             archive_line("save.qob") + heading + live + "   a\n" + live + " D b\n" + live +
                 " D c\n" + live + "   d\n" + live + " D e\n" + rule +
                 "     100  50%       50     5 files\n" + dash12 + "D: deleted file.\n",
             0);
  // Two: only the deleted ones.
  expect_run(run_qob(dir, {"ldd", "save"}),
             archive_line("save.qob") + heading + live + " D b\n" + live + " D c\n" + live +
                 " D e\n" + rule + "      60  50%       30     3 files\n" + dash12 +
                 "D: deleted file.\n",
             0);
}

// The singular wording needs a count of exactly one. When no entry is listed there is no table, so
// the deleted count follows the archive line directly, without the dashes, and the status is 1.
TEST(Listing, OneDeletedFileAndOnlyDeletedFiles) {
  scratch_dir dir;
  test_entry gone = file("gone");
  gone.deleted_flag = 1;
  dir.write("one.qob", build({file("kept"), gone}).bytes);
  dir.write("all.qob", build({gone}).bytes);
  expect_run(run_qob(dir, {"l", "one"}),
             archive_line("one.qob") + heading + "      20  50%       10" + when + "  kept\n" +
                 rule + "      20  50%       10     1 file\n" + dash12 +
                 "There is 1 deleted file.\n",
             0);
  // Nothing listed, but the archive is not empty.
  expect_run(run_qob(dir, {"l", "all"}),
             archive_line("all.qob") + "There is 1 deleted file.\n" + no_match, 1);
}

// A zero day or month makes the year print as 00 although 1991 is stored, while month 13 keeps its
// 91 and gets question marks for the name. 2107 is the last year a DOS date can hold, 1980 plus
// 127, and prints as its last two digits, 07.
TEST(Listing, DayZeroMonthZeroAndDamagedMonths) {
  scratch_dir dir;
  std::vector<test_entry> entries = {file("dayzero"), file("monthzero"), file("month13"),
                                     file("y2107")};
  entries[0].mod_date = dos_date(1991, 7, 0);
  entries[1].mod_date = dos_date(1991, 0, 5);
  entries[2].mod_date = dos_date(1991, 13, 5);
  entries[3].mod_date = dos_date(2107, 12, 31);
  // DOS times count in steps of two seconds, so an even value such as 58 comes back unchanged.
  entries[3].mod_time = dos_time(0, 0, 58);
  dir.write("save.qob", build(entries).bytes);
  // Ends before the two-character day, since these entries do not have the default date that the
  // shared string carries.
  const std::string sizes = "      20  50%       10  ";
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + sizes + " 0 Jul 00 03:04:06   dayzero\n" + sizes +
                 " 5 000 00 03:04:06   monthzero\n" + sizes + " 5 ??? 91 03:04:06   month13\n" +
                 sizes + "31 Dec 07 00:00:58   y2107\n" + rule +
                 "      80  50%       40     4 files\n",
             0);
}

// Totals are 64-bit: two entries of 3,000,000,000 bytes make 6,000,000,000
// with the right factor, and a number wider than its column widens it.
TEST(Listing, TotalsPastFourGigabytes) {
  scratch_dir dir;
  test_entry big = file("big1.bin");
  // Fits an unsigned 32-bit number but would be negative as a signed one. Two of them make
  // 6,000,000,000, which cut to 32 bits would be 1,705,032,704.
  big.orig_size = 3000000000u;
  // Set apart from the ten bytes of data really stored, so the test needs no huge file. The
  // listing takes the sizes from the directory entry.
  big.packed_size = 1500000000u;
  test_entry big2 = big;
  big2.name = "big2.bin";
  dir.write("save.qob", build({big, big2}).bytes);
  dir.write("more.qob", build({big}).bytes);
  // Ten digits in a column of eight push the rest of the line to the right instead of being cut.
  const std::string sizes = "3000000000  50% 1500000000" + when;
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + sizes + "  big1.bin\n" + sizes + "  big2.bin\n" +
                 rule + "6000000000  50% 3000000000     2 files\n",
             0);
  // Over several archives too: 9,000,000,000 does not fit 32 bits either.
  expect_run(run_qob(dir, {"La", "save.qob", "more.qob"}),
             sizes + "  more.qob big1.bin\n" + sizes + "  save.qob big1.bin\n" + sizes +
                 "  save.qob big2.bin\n" + rule + "9000000000  50% 4500000000     3 files\n",
             0);
}

// 120 bytes stored for 100 would give a factor of -20%. Both the entry and the totals have to show
// 0% instead.
TEST(Listing, StoredLargerThanOriginalShowsZeroFactor) {
  scratch_dir dir;
  dir.write("save.qob",
            build({{.name = "random.bin", .data = std::string(120, 'r'), .orig_size = 100}}).bytes);
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + "     100   0%      120" + when +
                 "  random.bin\n" + rule + "     100   0%      120     1 file\n",
             0);
}

// Eight fixed characters and two digits, which holds for i from 0 to 89.
std::string ten(int i) { return "name0000" + std::to_string(10 + i); }  // 10 characters

// Names are padded to the next multiple of 16: 10 characters and 6 blanks. The fifth name of a
// line starts at column 64 and gets a line end instead of padding. The sixth is padded although
// nothing follows, and the line is closed at the end of the listing.
TEST(Listing, FastFormColumns) {
  scratch_dir dir;
  std::vector<test_entry> six;
  for (int i = 0; i < 6; ++i) six.push_back(file(ten(i)));
  dir.write("ten.qob", build(six).bytes);
  // Five to a line at columns 0, 16, 32, 48 and 64.
  const std::string gap(6, ' ');
  expect_run(run_qob(dir, {"lf", "ten"}),
             archive_line("ten.qob") + ten(0) + gap + ten(1) + gap + ten(2) + gap + ten(3) + gap +
                 ten(4) + "\n" + ten(5) + gap + "\n",
             0);
  // A 15-character name does not fit behind column 64.
  std::vector<test_entry> wide(six.begin(), six.begin() + 4);
  wide.push_back(file("fifteen-chars.c"));
  wide.push_back(file("x"));
  dir.write("wide.qob", build(wide).bytes);
  expect_run(run_qob(dir, {"lf", "wide"}),
             archive_line("wide.qob") + ten(0) + gap + ten(1) + gap + ten(2) + gap + ten(3) + gap +
                 "\nfifteen-chars.c" + std::string(17, ' ') + "x" + std::string(15, ' ') + "\n",
             0);
  // With 1, a line each and no padding.
  expect_run(run_qob(dir, {"lf1", "wide"}),
             archive_line("wide.qob") + ten(0) + "\n" + ten(1) + "\n" + ten(2) + "\n" + ten(3) +
                 "\nfifteen-chars.c\nx\n",
             0);
}

// The ignored option costs a warning ahead of the archive line but does not change the status. The
// deleted entry takes up no column and is counted below the five dashes. With the directory shown,
// src/b.c has 7 characters and so 9 blanks to reach 16.
TEST(Listing, FastFormIgnoresArchiveNamesAndShowsDeletedCount) {
  scratch_dir dir;
  test_entry gone = file("gone.txt");
  gone.deleted_flag = 1;
  dir.write("save.qob",
            build({file("a.c"), gone, {.name = "b.c", .dir_name = "src", .data = "1"}}).bytes);
  expect_run(run_qob(dir, {"lfa", "save"}),
             "Qob:  WARNING:  Ignoring option a.\n" + archive_line("save.qob") + "a.c" +
                 std::string(13, ' ') + "b.c" + std::string(13, ' ') + "\n-----\n1 deleted.\n",
             0);
  // "/" keeps the directory.
  expect_run(run_qob(dir, {"lf/", "save"}),
             archive_line("save.qob") + "a.c" + std::string(13, ' ') + "src/b.c" +
                 std::string(9, ' ') + "\n-----\n1 deleted.\n",
             0);
}

// Since q drops the archive lines, nothing breaks the row between a.qob and b.qob, and three lands
// at column 32 behind one and two. The position in the row must therefore survive the change of
// archive.
TEST(Listing, QuietFastFormOverSeveralArchives) {
  scratch_dir dir;
  dir.write("a.qob", build({file("one"), file("two")}).bytes);
  dir.write("b.qob", build({file("three")}).bytes);
  // No headers: the column runs on from one archive to the next.
  expect_run(run_qob(dir, {"Lfq", "a.qob", "b.qob"}),
             "one" + std::string(13, ' ') + "two" + std::string(13, ' ') + "three" +
                 std::string(11, ' ') + "\n",
             0);
  expect_run(run_qob(dir, {"Lf1q", "a.qob", "b.qob"}), "one\ntwo\nthree\n", 0);
}

// The version needed, 2.5, is taken from the entry and shown behind its name, followed by a legend
// under the totals. The entry with the default method shows none. Listing does not need to
// extract, so the status remains 0.
TEST(Listing, UnknownMethodShowsNeededVersion) {
  scratch_dir dir;
  test_entry odd = file("odd.dat");
  odd.method = 3;
  odd.need_major = 2;
  odd.need_minor = 5;
  dir.write("save.qob", build({odd, file("plain")}).bytes);
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + "      20  50%       10" + when +
                 "  odd.dat (V2.5)\n" + "      20  50%       10" + when + "  plain\n" + rule +
                 "      40  50%       20     2 files\n" + dash12 +
                 "V: minimum version of Qob needed to extract this file.\n",
             0);
}

TEST(Listing, CorruptEntryIsMarked) {
  scratch_dir dir;
  built_archive bad = build({file("bad.c")});
  // Changes the built bytes and so has to come before they are written. The entry is still listed
  // with its sizes and counted, with a star behind the name, and the run succeeds.
  break_entry_crc(bad, 0);
  dir.write("save.qob", bad.bytes);
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + "      20  50%       10" + when + "  bad.c*\n" +
                 rule + "      20  50%       10     1 file\n" + dash12 +
                 "*: directory entry may be corrupted.\n",
             0);
}

// Two entries share the name main.c and differ in flags, CRC and generation number. The bare
// listing must choose the second, while the pattern ";" brings up both. The entry without
// generation flags shows --g in place of a limit and has no suffix in any of the listings.
TEST(Listing, CrcGenerationsAndSuffixes) {
  scratch_dir dir;
  std::vector<test_entry> entries = {file("main.c"), file("main.c"), file("note")};
  entries[0].gen_flags = 0x83;  // an older generation: not the newest
  // A value that no expected output contains: if beef appears in the first listing, the older
  // generation was listed by mistake.
  entries[0].data_crc = 0xBEEF;
  entries[1].gen_flags = 0xC3;
  entries[1].gen_number = 2;
  // Checks that the CRC is printed in lower case with leading zeros, as 00ab.
  entries[1].data_crc = 0x00AB;
  entries[2].gen_flags = 0x00;
  dir.write("save.qob", build(entries, {.gen_settings = 0x83}).bytes);

  const std::string sizes = "      20  50%       10" + when;
  // Bare: the newest generation of each name, with its suffix.
  expect_run(run_qob(dir, {"lCg", "save"}),
             archive_line("save.qob") + heading + sizes + "00ab  3g   main.c;2\n" + sizes +
                 "1234 --g   note\n" + rule + "      40  50%       20     2 files\n" + dash12 +
                 "Archive generation limit is 3.\n",
             0);
  // Every generation, suffixes cut.
  expect_run(run_qob(dir, {"l-", "save", ";"}),
             archive_line("save.qob") + heading + sizes + "  main.c\n" + sizes + "  main.c\n" +
                 sizes + "  note\n" + rule + "      60  50%       30     3 files\n",
             0);
  // Here the generation limit goes below the five dashes in a shorter wording than in the full
  // table. The first main.c has no number set in this test and is expected as ;1.
  expect_run(run_qob(dir, {"lfg", "save", ";"}),
             archive_line("save.qob") + "main.c;1" + std::string(8, ' ') + "main.c;2" +
                 std::string(8, ' ') + "note" + std::string(12, ' ') +
                 "\n-----\nGeneration limit 3.\n",
             0);

  // Generations off in the archive: no suffixes, and the limit says so.
  dir.write("off.qob", build(entries, {.gen_settings = 0x05}).bytes);
  // Same entries as before, only the archive's own setting differs. The searched text has a line
  // end right behind main.c, so a suffix of any kind would make it fail. The entry still shows its
  // own limit of 3 beside the archive's 5.
  run_result r = run_qob(dir, {"lg", "off.qob"});
  EXPECT_NE(r.out.find(" 3g   main.c\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Archive generation limit is 5 (generations off).\n"), std::string::npos)
      << r.out;
}

TEST(Listing, ArchiveAndEntryComments) {
  scratch_dir dir;
  // 0xE9 without bit 7 is 0x69, the letter i, hence the expected cafi.
  std::string top_bit = "caf\xE9\n";  // shown with bit 7 cleared
  dir.write("save.qob",
            build({with_comment("a.c", "1", "first\nsecond"), with_comment("b.c", "2", top_bit)},
                  {.comment = "about\nthis\n"})
                .bytes);
  const std::string sizes = "       2  50%        1" + when;
  expect_run(run_qob(dir, {"v", "save"}),
             archive_line("save.qob") + ">> about\n>> this\n" + heading + sizes + "C a.c\n" +
                 sizes + "C b.c\n" + rule + "       4  50%        2     2 files\n" + dash12 +
                 "C: file has attached comment.\n",
             0);
  // V shows the entry comments too, so the C legend is left out.
  expect_run(run_qob(dir, {"V", "save"}),
             archive_line("save.qob") + ">> about\n>> this\n" + heading + sizes + "C a.c\n" +
                 " |first\n |second\n" + sizes + "C b.c\n |cafi\n" + rule +
                 "       4  50%        2     2 files\n" + dash12,
             0);
  // The novice word lists with VC.
  run_result r = run_qob(dir, {"-list", "save", "b.c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("1234 C b.c\n |cafi\n"), std::string::npos) << r.out;
}

// save.old also begins with save but lacks the .qob extension, so the first run must pass it over.
// In the run with a.c, save.qob has a match and save2.qob has none, and the status is 1 because
// save2.qob comes last.
TEST(Listing, ArchiveArgumentsAndPatterns) {
  scratch_dir dir;
  dir.write("save.qob", build({file("a.c"), file("b.h"), file("c.c")}).bytes);
  dir.write("save2.qob", build({file("z.c")}).bytes);
  dir.write("other.qob", build({file("o")}).bytes);
  dir.write("save.old", build({file("old")}).bytes);
  const std::string sizes = "      20  50%       10" + when;

  // save names every archive that begins with it; a pattern selects entries.
  expect_run(run_qob(dir, {"l", "save", "*.c"}),
             archive_line("save.qob") + heading + sizes + "  a.c\n" + sizes + "  c.c\n" + rule +
                 "      40  50%       20     2 files\n" + archive_line("save2.qob") + heading +
                 sizes + "  z.c\n" + rule + "      20  50%       10     1 file\n",
             0);
  // A name with a dot is taken as it is.
  expect_run(run_qob(dir, {"l", "save.old"}),
             archive_line("save.old") + heading + sizes + "  old\n" + rule +
                 "      20  50%       10     1 file\n",
             0);
  // The last archive listed decides the status.
  expect_run(run_qob(dir, {"l", "save", "a.c"}),
             archive_line("save.qob") + heading + sizes + "  a.c\n" + rule +
                 "      20  50%       10     1 file\n" + archive_line("save2.qob") + no_match,
             1);
  // A letter range is a pattern of archive names, not a prefix.
  expect_run(run_qob(dir, {"L", "o-p"}),
             archive_line("other.qob") + heading + sizes + "  o\n" + rule +
                 "      20  50%       10     1 file\n",
             0);
}

// The archive names form a column as wide as the longest one. longer.qob has 10 characters, so
// a.qob gets 5 blanks to fill up and one more before the entry name. Again the archives come out
// by name, not in the order given.
TEST(Listing, SeveralArchivesWithArchiveNames) {
  scratch_dir dir;
  dir.write("a.qob", build({file("x.c"), file("y.c")}).bytes);
  dir.write("longer.qob", build({file("z.c")}).bytes);
  const std::string sizes = "      20  50%       10" + when;
  // L: every argument is an archive; a: one table with the archive names.
  expect_run(run_qob(dir, {"La", "longer.qob", "a.qob"}),
             sizes + "  a.qob      x.c\n" + sizes + "  a.qob      y.c\n" + sizes +
                 "  longer.qob z.c\n" + rule + "      60  50%       30     3 files\n",
             0);
  // Without a, one block per archive; the patterns are archives too.
  expect_run(run_qob(dir, {"L", "a.qob", "longer.qob"}),
             archive_line("a.qob") + heading + sizes + "  x.c\n" + sizes + "  y.c\n" + rule +
                 "      40  50%       20     2 files\n" + archive_line("longer.qob") + heading +
                 sizes + "  z.c\n" + rule + "      20  50%       10     1 file\n",
             0);
}

TEST(Listing, StartPositionWithOffset) {
  scratch_dir dir;
  // The archive sits 1000 bytes into a larger file, so every stored position
  // is 1000 short of the real one.
  built_archive a = build({with_comment("a.c", "12345", "shifted\n"), file("b.c")},
                          {.comment = "never shown\n", .archive_major = 2, .archive_minor = 1});
  dir.write("big.qob", std::string(1000, 'z') + a.bytes);
  uint32_t first = 1000 + a.entry_pos[0];
  // The program gets the true data position of the first entry and compares it with the stored
  // one. The difference, 1000 here, is then added to the positions read later, such as the link
  // that leads to b.c.
  uint32_t data = 1000 + a.data_pos[0];
  std::string at = "@" + std::to_string(first) + "," + std::to_string(data);
  const std::string sizes = when + "C a.c\n";
  expect_run(run_qob(dir, {"lv" + at, "big"}),
             archive_line("big.qob") + "Qob:  Starting at " + std::to_string(first) + " (offset " +
                 std::to_string(data) + ")\n" + heading + "      10  50%        5" + when +
                 "C a.c\n" + "      20  50%       10" + when + "  b.c\n" + rule +
                 "      30  50%       15     2 files\n" + dash12 +
                 "C: file has attached comment.\n",
             0);
  // The comment position is shifted too.
  run_result r = run_qob(dir, {"lc" + at, "big"});
  EXPECT_NE(r.out.find("C a.c\n |shifted\n"), std::string::npos) << r.out;

  // A start position on an empty chain is never called empty.
  dir.write("empty.qob", build({}).bytes);
  expect_run(run_qob(dir, {"l@42", "empty"}),
             archive_line("empty.qob") + "Qob:  Starting at 42 (offset 0)\n" + no_match, 1);
}

// The version notice stands between the archive line and the heading and leaves the status at 0.
// The same archive listed with q gives just the entry line, so the notice, heading and totals are
// all dropped.
TEST(Listing, NewerVersionModifiersAndQuiet) {
  scratch_dir dir;
  dir.write("save.qob", build({file("a.c")}, {.archive_major = 2, .archive_minor = 1}).bytes);
  const std::string line = "      20  50%       10" + when + "  a.c\n";
  expect_run(run_qob(dir, {"lz", "save"}),
             "Qob:  WARNING:  Ignoring option z.\n" + archive_line("save.qob") +
                 "Qob 2.1 or later is needed to fully manipulate this archive.\n" + heading + line +
                 rule + "      20  50%       10     1 file\n",
             0);
  // Quiet: the lines alone.
  expect_run(run_qob(dir, {"lq", "save"}), line, 0);
}

// An entry of type 1 still gets a full table line. Its short name must appear as stored, in
// capitals.
TEST(Listing, TypeOneEntryShowsItsShortName) {
  scratch_dir dir;
  dir.write("save.qob",
            build({{.name = "OLDNAME.TXT", .data = "abc", .orig_size = 6, .entry_type = 1}}).bytes);
  expect_run(run_qob(dir, {"l", "save"}),
             archive_line("save.qob") + heading + "       6  50%        3" + when +
                 "  OLDNAME.TXT\n" + rule + "       6  50%        3     1 file\n",
             0);
}

TEST(Listing, WhatTheAddCommandStored) {
  scratch_dir dir;
  const std::string b = "short\n", d = "abc";
  // The expected 04:05:06 is the UTC reading of this number, so the test holds only if the program
  // runs with UTC as its time zone. The even second is kept by the two-second steps of DOS times.
  struct utimbuf when_written = {.actime = 981173106, .modtime = 981173106};  // 2001-02-03 04:05:06
  for (const auto& [name, text] : {std::pair{"b.c", b}, std::pair{"d.h", d}}) {
    // ASSERT, because with a wrong file time the comparison of dates further down would mean
    // nothing. The files must exist with their times set before the add command reads them.
    ASSERT_EQ(utime(dir.write(name, text).c_str(), &when_written), 0);
  }
  ASSERT_EQ(run_qob(dir, {"a", "save", "b.c", "d.h"}).status, 0);
  // Files this small are stored as they are.
  char crcs[2][6];
  // The CRC is computed from the text with a start value of 0 instead of being written out, so the
  // listing is checked against what the add command was given.
  std::snprintf(crcs[0], sizeof crcs[0], "%04x ", crc16_of(0, b.data(), b.size()));
  std::snprintf(crcs[1], sizeof crcs[1], "%04x ", crc16_of(0, d.data(), d.size()));
  const std::string stamp = "   3 Feb 01 04:05:06 ";
  expect_run(run_qob(dir, {"lC", "save"}),
             archive_line("save.qob") + heading + "       6   0%        6" + stamp + crcs[0] +
                 "  b.c\n" + "       3   0%        3" + stamp + crcs[1] + "  d.h\n" + rule +
                 "       9   0%        9     2 files\n",
             0);
  // A comment given afterwards shows under its entry.
  ASSERT_EQ(run_qob(dir, {"c", "save", "d.h"}, {.input = "three letters\n/end\n"}).status, 0);
  run_result r = run_qob(dir, {"V", "save"});
  EXPECT_NE(r.out.find("C d.h\n |three letters\n"), std::string::npos) << r.out;
}

// Damaged archives: each ends with the specified message, never a crash.

const std::string invalid_entry =
    "Qob:  FATAL:  Archive save.qob:  Directory entry in archive is invalid.\n";

// A walk that ends early lists what it can and ends the run with status 1.
TEST(ListingHostile, LoopingChainsEndTheWalk) {
  scratch_dir dir;
  built_archive a = build({file("a.c"), file("b.c")});
  const std::string sizes = "      20  50%       10" + when;
  // b points back to a; a points to itself.
  built_archive back = a, self = a;
  loop_chain(back, 1, 0);
  loop_chain(self, 0, 0);

  dir.write("save.qob", back.bytes);
  expect_run(run_qob(dir, {"l", "save"}, {.timeout_seconds = 1}),
             archive_line("save.qob") + heading + sizes + "  a.c\n" + sizes + "  b.c\n" +
                 invalid_entry + rule + "      40  50%       20     2 files\n",
             1);
  dir.write("save.qob", self.bytes);
  // In the fast form the message follows the padded name on the same line, and the open row is
  // closed afterwards.
  expect_run(run_qob(dir, {"lf", "save"}, {.timeout_seconds = 1}),
             archive_line("save.qob") + "a.c" + std::string(13, ' ') + invalid_entry + "\n", 1);
  // Also under a position shift: the loop is in the shifted positions.
  dir.write("save.qob", std::string(1000, 'z') + back.bytes);
  // Taken from the unchanged archive: redirecting a link does not move an entry, so the positions
  // hold for the looped copy too.
  std::string at =
      "@" + std::to_string(1000 + a.entry_pos[0]) + "," + std::to_string(1000 + a.data_pos[0]);
  run_result r = run_qob(dir, {"l" + at, "save"}, {.timeout_seconds = 1});
  // Compares from the heading on, which skips the archive line and the line with the start
  // position.
  EXPECT_EQ(r.out.substr(r.out.find(heading)),
            heading + sizes + "  a.c\n" + sizes + "  b.c\n" + invalid_entry + rule +
                "      40  50%       20     2 files\n" + closing_line);
  EXPECT_EQ(r.status, 1);
}

// The cases fall into two groups. With a header that cannot be used there is an error and no
// table. With a usable header the walk lists entries up to the damage, reports it and still prints
// totals if anything was listed. The status is 1 in both groups.
TEST(ListingHostile, DamagedHeadersAndEntries) {
  scratch_dir dir;
  built_archive a = build({file("a.c"), file("b.c")});
  const std::string first = "      20  50%       10" + when + "  a.c\n";
  const std::string corrupt = "Qob:  ERROR:  Archive save.qob:  Invalid or corrupted archive.\n";

  // One damaged archive with the output expected for it. In the wrong tag case bytes 0 and 20 of
  // the header are replaced and the length stays the same, so it is the content and not the size
  // that is refused.
  struct damaged {
    std::string what, bytes, out;
    int status;
  } cases[] = {
      {"empty file", "", archive_line("save.qob") + corrupt, 1},
      {"short header", a.bytes.substr(0, 33), archive_line("save.qob") + corrupt, 1},
      {"wrong header tag", "X" + a.bytes.substr(1, 19) + "\xDD" + a.bytes.substr(21),
       archive_line("save.qob") + corrupt, 1},
      {"wrong tag mid-chain",
       [&] {
         // Each damage is done to a copy, so that a stays whole for the cases that follow.
         built_archive d = a;
         break_entry_tag(d, 1);
         return d.bytes;
       }(),
       archive_line("save.qob") + heading + first + invalid_entry + rule +
           "      20  50%       10     1 file\n",
       1},
      {"cut inside the second entry", a.bytes.substr(0, a.entry_pos[1] + 40),
       archive_line("save.qob") + heading + first + invalid_entry + rule +
           "      20  50%       10     1 file\n",
       1},
      {"no end entry", a.bytes.substr(0, a.end_pos),
       archive_line("save.qob") + heading + first + "      20  50%       10" + when + "  b.c\n" +
           invalid_entry + rule + "      40  50%       20     2 files\n",
       1},
      {"first entry past the end",
       [&] {
         built_archive d = a;
         // Position and check value are changed together so that they still add up to zero in 32
         // bits: 0xFFFFFF00 + 0x100 is 2^32. The header therefore passes its check and the failure
         // comes when the first entry is read, with the message about the entry and not the one
         // about the archive.
         patch_header(d, [](archive_header& h) {
           h.first_entry_pos = 0xFFFFFF00u;
           h.first_entry_check = 0x100u;
         });
         return d.bytes;
       }(),
       // Nothing was walked, so the archive counts as empty.
       archive_line("save.qob") + invalid_entry + no_match + "(The archive is empty.)\n", 1},
      {"next entry past the end",
       [&] {
         built_archive d = a;
         // The final false leaves the entry's own CRC as it was, so a.c gets its star in addition
         // to the message about the broken link. The other calls of patch_entry in these tests
         // omit it and expect no star.
         patch_entry(
             d, 0, [](dir_entry& e) { e.next_entry_pos = 0xFFFFFFFFu; }, false);
         return d.bytes;
       }(),
       archive_line("save.qob") + heading + "      20  50%       10" + when + "  a.c*\n" +
           invalid_entry + rule + "      20  50%       10     1 file\n" + dash12 +
           "*: directory entry may be corrupted.\n",
       1},
  };
  for (const auto& c : cases) {
    // The name stays the same for all cases because the expected messages contain save.qob.
    dir.write("save.qob", c.bytes);
    run_result r = run_qob(dir, {"l", "save"}, {.timeout_seconds = 5});
    EXPECT_EQ(r.out, c.out + closing_line) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(ListingHostile, CommentsPastTheEndShowWhatIsThere) {
  scratch_dir dir;
  built_archive a = build({with_comment("a.c", "1", "x")}, {.comment = "top"});
  // Both comments claim 65535 bytes from the archive comment, the last three
  // bytes of the file.
  patch_entry(a, 0, [&](dir_entry& e) {
    e.comment_pos = a.archive_comment_pos;
    e.comment_len = 0xFFFF;
  });
  patch_header(a, [](archive_header& h) { h.archive_comment_len = 0xFFFF; });
  dir.write("save.qob", a.bytes);
  const std::string listed = heading + "       2  50%        1" + when + "C a.c\n";
  const std::string totals = rule + "       2  50%        1     1 file\n" + dash12;
  expect_run(run_qob(dir, {"V", "save"}),
             archive_line("save.qob") + ">> top\n" + listed + " |top\n" + totals, 0);

  // Positions beyond the file show nothing at all.
  patch_entry(a, 0, [](dir_entry& e) { e.comment_pos = 0xFFFFFFF0u; });
  patch_header(a, [](archive_header& h) { h.archive_comment_pos = 0x7FFFFFFFu; });
  dir.write("save.qob", a.bytes);
  expect_run(run_qob(dir, {"V", "save"}), archive_line("save.qob") + listed + totals, 0);
}

// The shift is 32-bit: an offset of 2^31 - 1 against a first data position
// of 2^31 moves every later position by -1 modulo 2^32.
TEST(ListingHostile, StartOffsetShiftWrapsAt32Bits) {
  scratch_dir dir;
  built_archive a = build({file("a.c"), file("b.c")});
  patch_entry(a, 0, [&](dir_entry& e) {
    // The shift is 0x7FFFFFFF - 0x80000000, which is 0xFFFFFFFF or -1. The links are stored one
    // too high to make up for it: entry_pos[1] + 1 plus the shift is entry_pos[1] again. The start
    // position from the command line is used as given, without the shift.
    e.data_pos = 0x80000000u;
    e.next_entry_pos = a.entry_pos[1] + 1;
  });
  patch_entry(a, 1, [&](dir_entry& e) { e.next_entry_pos = a.end_pos + 1; });
  dir.write("save.qob", a.bytes);
  const std::string sizes = "      20  50%       10" + when;
  const std::string at = std::to_string(a.entry_pos[0]);
  expect_run(run_qob(dir, {"l@" + at + ",2147483647", "save"}),
             archive_line("save.qob") + "Qob:  Starting at " + at + " (offset 2147483647)\n" +
                 heading + sizes + "  a.c\n" + sizes + "  b.c\n" + rule +
                 "      40  50%       20     2 files\n",
             0);
}

// 4,000,000,000 is printed as a signed 32-bit number, 4,000,000,000 - 2^32 = -294,967,296. A
// number with a letter behind it ends the run before any archive is opened, so not even the
// archive line appears.
TEST(ListingHostile, StartPositionPastTheEnd) {
  scratch_dir dir;
  dir.write("save.qob", build({file("a.c")}).bytes);
  expect_run(run_qob(dir, {"l@4000000000", "save"}),
             archive_line("save.qob") + "Qob:  Starting at -294967296 (offset 0)\n" +
                 invalid_entry + no_match,
             1);
  expect_run(run_qob(dir, {"l@12x", "save"}), "Qob:  FATAL:  Invalid number 12x\n", 1);
}

// Several archives: each is listed as far as it can be, every summary is
// printed, and one archive that could not be listed whole fails the run.
TEST(ListingHostile, OneBadArchiveAmongGoodOnesFailsTheRun) {
  scratch_dir dir;
  const std::string sizes = "      20  50%       10" + when;
  built_archive cut = build({file("c1.c"), file("c2.c")});
  break_entry_tag(cut, 1);
  dir.write("a.qob", build({file("a.c")}).bytes);
  dir.write("b.qob", "not an archive at all, but long enough to hold a header");
  dir.write("c.qob", cut.bytes);
  dir.write("d.qob", build({file("d.c")}).bytes);
  // The shared message string names save.qob, so these messages are written out for the archives
  // used here.
  const std::string corrupt = "Qob:  ERROR:  Archive b.qob:  Invalid or corrupted archive.\n";
  const std::string c_invalid = "Qob:  FATAL:  Archive c.qob:  Directory entry in archive is invalid.\n";
  // Serves c.qob as well, whose second entry is lost with its tag: its totals count just c1.c.
  const std::string one_file = rule + "      20  50%       10     1 file\n";
  // In the case with none.qob the error stands ahead of the block for a.qob, so the arguments are
  // looked up before the first archive is listed.
  struct several_case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"L", "a.qob", "b.qob", "d.qob"},
       archive_line("a.qob") + heading + sizes + "  a.c\n" + one_file + archive_line("b.qob") +
           corrupt + archive_line("d.qob") + heading + sizes + "  d.c\n" + one_file,
       1},
      {{"L", "a.qob", "c.qob", "d.qob"},
       archive_line("a.qob") + heading + sizes + "  a.c\n" + one_file + archive_line("c.qob") +
           heading + sizes + "  c1.c\n" + c_invalid + one_file + archive_line("d.qob") + heading +
           sizes + "  d.c\n" + one_file,
       1},
      // One table over all archives: the totals count what was listed.
      {{"La", "a.qob", "c.qob", "d.qob"},
       sizes + "  a.qob a.c\n" + sizes + "  c.qob c1.c\n" + c_invalid + sizes + "  d.qob d.c\n" +
           rule + "      60  50%       30     3 files\n",
       1},
      // An archive argument that names nothing fails the run too.
      {{"L", "a.qob", "none.qob"},
       "Qob:  ERROR:  Could not open none.qob\n" + archive_line("a.qob") + heading + sizes +
           "  a.c\n" + one_file,
       1},
      {{"L", "a.qob", "d.qob"},
       archive_line("a.qob") + heading + sizes + "  a.c\n" + one_file + archive_line("d.qob") +
           heading + sizes + "  d.c\n" + one_file,
       0},
  };
  for (const auto& c : cases) {
    // Names the case by its first and third argument, so each case needs at least three.
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    expect_run(run_qob(dir, c.args), c.out, c.status);
  }
}

TEST(ListingHostile, MissingArchive) {
  scratch_dir dir;
  // The message shows how an argument without a dot is completed, with a star and the extension.
  expect_run(run_qob(dir, {"l", "nothing"}), "Qob:  ERROR:  Could not open nothing*.qob\n", 1);
}

}  // namespace

namespace {

// Every byte of a small archive damaged in turn, and every truncation: the
// listing and the comment walk end with a status of 0 or 1 and the closing
// line, never a crash or a hang.
TEST(ListingHostile, EveryDamagedByteEndsCleanly) {
  scratch_dir dir;
  // Long name, directory, entry comment and archive comment are all filled in, so that damage
  // reaches those fields as well. The archive is kept small because each of its bytes costs four
  // runs of the program.
  built_archive a = build({{.name = "a.c",
                            .long_name = "long-a.c",
                            .dir_name = "src",
                            .data = "12",
                            .comment = "note\n"},
                           {.name = "b", .data = "3"}},
                          {.comment = "top\n"});
  std::vector<std::string> variants;
  for (size_t i = 0; i < a.bytes.size(); ++i) {
    std::string s = a.bytes;
    // Inverting all eight bits makes sure the byte really changes, whatever its value was.
    s[i] = static_cast<char>(~s[i]);
    variants.push_back(s);
    // Even variant numbers are inverted bytes and odd ones truncations, both for byte i / 2.
    // Variant 1 is the empty file, and variant 7 keeps the first 3 bytes. This leads from a
    // failure message back to the damaged place.
    variants.push_back(a.bytes.substr(0, i));
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    dir.write("save.qob", variants[i]);
    for (const char* command : {"V", "c"}) {
      std::vector<std::string> args = {command, "save.qob"};
      // The comment command gets a name that neither entry has, so it goes through the directory
      // looking for a match.
      if (command[0] == 'c') args.push_back("none");
      run_result r = run_qob(dir, args, {.timeout_seconds = 5});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << command << " variant " << i;
      // Has to come before the next check: with shorter output the unsigned subtraction there
      // would wrap around and substr would throw instead of reporting the variant.
      ASSERT_GE(r.out.size(), closing_line.size()) << command << " variant " << i;
      ASSERT_EQ(r.out.substr(r.out.size() - closing_line.size()), closing_line)
          << command << " variant " << i;
    }
  }
}

}  // namespace
