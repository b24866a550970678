// Comments and packing around qob a: the c and C modifiers, the comment that
// a replaced entry hands on, and P.

#include <gtest/gtest.h>

#include "archive/records.h"
#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// The 0% is fixed, so this fits only files that save no space, such as those stored with f.
std::string line(const std::string& path, const std::string& what) {
  return "Qob:  " + path + " --  ( 0%) " + what + "\n";
}

// Reads the comment straight from the archive file at the place the entry names, so the check does
// not depend on how qob shows comments.
std::string comment_of(const scratch_dir& dir, const dir_entry& e) {
  return bytes_at(dir / "arch.qob", e.comment_pos, e.comment_len);
}

TEST(AddComment, EachFileAndTheCarriedComment) {
  scratch_dir dir;
  dir.write("f.txt", "data");
  // The line /end closes the comment and is not stored; capitals work too, as a later step shows.
  // The prompt goes to standard error, apart from the progress lines.
  run_result r = run_qob(dir, {"afc", "arch", "f.txt"}, {.input = "first note\n/end\n"});
  EXPECT_EQ(r.out, line("f.txt", "added") + closing_line);
  EXPECT_EQ(r.err, "[Enter comment for f.txt then type /END]\n");
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  // A copy, because v is assigned again below while the first entry's positions are still needed.
  const dir_entry first = v.entries[0].e;
  EXPECT_EQ(comment_of(dir, first), "first note\n");
  // The comment lands right behind the data, the next entry behind it.
  EXPECT_EQ(first.comment_pos, first.data_pos + 4);
  // With 4 bytes of stored data and the 11 of "first note" and its newline, the chain goes on at
  // data_pos + 15.
  EXPECT_EQ(v.end_pos, first.comment_pos + first.comment_len);

  // Replaced without c: the new entry takes the old one's comment.
  r = run_qob(dir, {"af", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "replaced") + closing_line);
  v = view_archive(dir / "arch.qob");
  // Replacing appends a new entry and leaves the old one in the chain, so the count grows by one
  // with each run until the archive is packed.
  ASSERT_EQ(v.entries.size(), 2u);
  // The position is the same too: both entries point at one copy of the comment's bytes.
  EXPECT_EQ(v.entries[1].e.comment_pos, first.comment_pos);
  EXPECT_EQ(v.entries[1].e.comment_len, first.comment_len);

  // With c the carried comment is shown before the new one is asked for;
  // Enter at once keeps it.
  r = run_qob(dir, {"afc", "arch", "f.txt"}, {.input = "\n"});
  EXPECT_EQ(r.out, line("f.txt", "replaced") + "Current comment for f.txt is:\n |first note\n" +
                       closing_line);
  EXPECT_EQ(r.err, "[Enter comment for f.txt then type /END]\n");
  v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 3u);
  // Only the text is compared here, so the test does not fix where a kept comment lies.
  EXPECT_EQ(comment_of(dir, v.entries[2].e), "first note\n");

  // A new comment replaces it.
  r = run_qob(dir, {"afc", "arch", "f.txt"}, {.input = "second\n/END\n"});
  v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 4u);
  EXPECT_EQ(comment_of(dir, v.entries[3].e), "second\n");

  // Standard input that ends at the question keeps the carried comment.
  r = run_qob(dir, {"afc", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "replaced") + "Current comment for f.txt is:\n |second\n" +
                       closing_line);
  EXPECT_EQ(r.err, "[Enter comment for f.txt then type /END]\n");
  v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 5u);
  EXPECT_EQ(comment_of(dir, v.entries[4].e), "second\n");
}

TEST(AddComment, GenerationsCarryTheNewestComment) {
  scratch_dir dir;
  dir.write("f.txt", "data");
  // The + turns generations on, so the second run adds a version beside the first instead of
  // replacing it.
  ASSERT_EQ(run_qob(dir, {"a+fc", "arch", "f.txt"}, {.input = "gen one\n/end\n"}).status, 0);
  run_result r = run_qob(dir, {"a+f", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "added+") + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(comment_of(dir, v.entries[1].e), "gen one\n");
  // The older generation stays live, unlike a replaced entry, yet its comment is still handed on.
  EXPECT_EQ(v.entries[0].e.deleted_flag, 0);
}

TEST(AddComment, ArchiveCommentAfterAdding) {
  scratch_dir dir;
  dir.write("f.txt", "data");
  run_result r = run_qob(dir, {"afC", "arch", "f.txt"}, {.input = "about the archive\n/end\n"});
  EXPECT_EQ(r.out, line("f.txt", "added") + closing_line);
  EXPECT_EQ(r.err, "[Enter archive comment for arch.qob then type /END]\n");
  EXPECT_EQ(r.status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  // The place of the archive comment is held in the archive's header, not in an entry.
  EXPECT_EQ(bytes_at(dir / "arch.qob", v.header.archive_comment_pos, v.header.archive_comment_len),
            "about the archive\n");
  // Appended behind the end-of-chain entry, where the add command cut the file.
  EXPECT_EQ(v.header.archive_comment_pos, v.end_pos + 56);
}

TEST(AddComment, PackAfterAReplacement) {
  scratch_dir dir;
  dir.write("f.txt", "data");
  dir.write("g.txt", "more");
  ASSERT_EQ(run_qob(dir, {"af", "arch", "f.txt"}).status, 0);
  // Nothing deleted: no packing.
  run_result r = run_qob(dir, {"afP", "arch", "g.txt"});
  EXPECT_EQ(r.out, line("g.txt", "added") + closing_line);
  // The backup appears only when packing has run, so its absence shows that P did nothing here.
  EXPECT_FALSE(dir.exists("arch.bak"));

  r = run_qob(dir, {"afP", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "replaced") + "-----\nPacking...done\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.exists("arch.bak"));
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  // Before packing the chain held the old f.txt, g.txt and the new f.txt. Packing drops the first
  // and keeps the order of the rest, so g.txt now leads.
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_STREQ(v.entries[0].e.short_name, "g.txt");
  EXPECT_STREQ(v.entries[1].e.short_name, "f.txt");
  EXPECT_EQ(v.entries[1].e.deleted_flag, 0);

  // A second replacement packs again over the existing backup.
  r = run_qob(dir, {"afP", "arch", "f.txt"});
  EXPECT_EQ(r.out, line("f.txt", "replaced") + "-----\nPacking...done\n" + closing_line);
  // Without packing this would be three entries: g.txt, the replaced f.txt and the new one.
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 2u);
}

TEST(AddComment, ProgressShowsTheSpaceSaved) {
  for (const char* command : {"a", "ah"}) {
    scratch_dir dir;
    dir.write("text.txt", compressible(40000));
    run_result r = run_qob(dir, {command, "arch", "text.txt"});
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.entries.size(), 1u);
    const dir_entry& e = v.entries[0].e;
    // For the command "a", command[1] is the terminating zero, so the read is valid and method 1
    // is expected; "ah" must give 2.
    EXPECT_EQ(e.method, command[1] == 'h' ? 2 : 1) << command;
    EXPECT_LT(e.packed_size, e.orig_size / 4) << command;
    char factor[16];
    // The expected figure comes from compression_factor because sizes above 32000 are scaled down
    // coarsely first, so a plain percentage could be off by a point or more. The width of 2 pads a
    // single digit, as in "( 0%)".
    std::snprintf(factor, sizeof factor, "%2d", compression_factor(e.orig_size, e.packed_size));
    EXPECT_EQ(r.out, "Qob:  text.txt --  (" + std::string(factor) + "%) added\n" + closing_line);
    // With no comment given, the chain goes on right behind the packed data.
    EXPECT_EQ(v.end_pos, e.data_pos + e.packed_size);
    bool crc_ok;
    // Small sizes alone would not prove the data is intact, so it is unpacked and compared in
    // full.
    EXPECT_EQ(decoded(dir / "arch.qob", e, crc_ok), compressible(40000));
    EXPECT_TRUE(crc_ok);
  }
}

}  // namespace
