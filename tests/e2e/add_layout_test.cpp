// Where qob a puts entries and data, and how it links them into the chain.

#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// Pins down the byte positions that an add leaves behind: the header, then for each file an entry,
// a marker and the data, and last a 56-byte end-of-chain entry. The tests start from an archive
// made by an earlier run or from the bytes of empty_archive, sometimes patched by hand, run qob,
// and read the result with view_archive, whose end_pos is where the end-of-chain entry starts.
// Expected positions are sums of the parts before them, so entry_size is right only for short
// names without a directory.
constexpr uint32_t entry_size = 56 + 10;  // no long name, no directory
// The four characters "@)#(" and a NUL, which stand between an entry and its data.
constexpr uint32_t marker = 5;

TEST(AddLayout, TwoFilesIntoANewArchive) {
  scratch_dir dir;
  const std::string a = "first file\n", b = "second, longer file\n";
  dir.write("a.txt", a);
  dir.write("b.txt", b);
  run_result r = run_qob(dir, {"af", "arch", "a.txt", "b.txt"});
  EXPECT_EQ(r.out, "Qob:  a.txt --  ( 0%) added\nQob:  b.txt --  ( 0%) added\n" + closing_line);
  EXPECT_EQ(r.status, 0);

  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 2u);
  const dir_entry& ea = v.entries[0].e;
  const dir_entry& eb = v.entries[1].e;
  // In numbers: the first entry is at 42 and its 11 data bytes at 113, the second entry at 124 and
  // its 20 data bytes at 195; the chain ends at 215 and the file at 271.
  EXPECT_EQ(v.entries[0].pos, 42u);
  EXPECT_EQ(ea.data_pos, 42 + entry_size + marker);
  // The explicit length 5 keeps the NUL in the expected string; built from the literal alone it
  // would stop after four characters.
  EXPECT_EQ(bytes_at(dir / "arch.qob", ea.data_pos - marker, marker), std::string("@)#(\0", 5));
  EXPECT_EQ(v.entries[1].pos, ea.data_pos + a.size());
  EXPECT_EQ(eb.data_pos, v.entries[1].pos + entry_size + marker);
  EXPECT_EQ(v.end_pos, eb.data_pos + b.size());
  EXPECT_EQ(v.size, v.end_pos + 56);

  EXPECT_STREQ(ea.short_name, "a.txt");
  EXPECT_EQ(ea.method, 0);
  EXPECT_EQ(ea.orig_size, a.size());
  EXPECT_EQ(ea.packed_size, a.size());
  EXPECT_EQ(ea.data_crc, crc_of(a));
  EXPECT_EQ(eb.data_crc, crc_of(b));
  EXPECT_EQ(ea.need_major, 1);
  EXPECT_EQ(ea.need_minor, 0);
  EXPECT_EQ(ea.long_name_len, 0);
  EXPECT_EQ(ea.dir_name_len, 0);
  EXPECT_EQ(ea.gen_flags, 0);  // a new archive has generations off
  EXPECT_EQ(ea.gen_number, 0);
  EXPECT_EQ(bytes_at(dir / "arch.qob", eb.data_pos, b.size()), b);

  // The header is the new-archive template.
  EXPECT_EQ(v.header.first_entry_pos, 42u);
  EXPECT_EQ(v.header.gen_settings, 3);
}

TEST(AddLayout, FirstFileAddedToAnArchiveRelinksItsLastEntry) {
  scratch_dir dir;
  dir.write("a.txt", "aaaa");
  ASSERT_EQ(run_qob(dir, {"af", "arch", "a.txt"}).status, 0);
  archive_view before = view_archive(dir / "arch.qob");
  ASSERT_TRUE(before.ok);
  // Here 42 + 66 + 5 + 4 = 117. The second run therefore puts its entry at 117 + 56 = 173 and its
  // data at 244, and the chain then ends at 250.
  const uint32_t old_end = before.end_pos;

  dir.write("b.txt", "bbbbbb");
  run_result r = run_qob(dir, {"af", "arch", "b.txt"});
  EXPECT_EQ(r.out, "Qob:  b.txt --  ( 0%) added\n" + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 2u);
  // The old end-of-chain entry stays behind, unreferenced.
  EXPECT_EQ(v.entries[0].e.next_entry_pos, old_end + 56);
  EXPECT_EQ(v.entries[1].pos, old_end + 56);
  EXPECT_EQ(v.entries[1].e.data_pos, old_end + 56 + entry_size + marker);
  // The two end entries have equal bytes, so this also shows that the second run did not write
  // over the old one.
  EXPECT_EQ(bytes_at(dir / "arch.qob", old_end, 56), bytes_at(dir / "arch.qob", v.end_pos, 56));
  EXPECT_EQ(v.end_pos, v.entries[1].e.data_pos + 6);
  EXPECT_EQ(v.size, v.end_pos + 56u);
}

// A header and a bare end-of-chain entry (of extra_len extra bytes).
std::string empty_archive(int16_t extra_len, uint16_t gen_settings = 3) {
  // Going through the archive writers and a temporary file gives the bytes in their on-disk form,
  // not in the memory layout of the structures.
  std::FILE* s = std::tmpfile();
  archive_header h = header_template;
  h.gen_settings = gen_settings;
  write_archive_header(h, s);
  dir_entry end{};
  end.entry_tag = 0xFDC4A7DCu;
  end.entry_type = 2;
  end.extra_len = extra_len;
  write_dir_entry(end, s);
  std::string bytes(static_cast<size_t>(std::ftell(s)), '\0');
  std::rewind(s);
  // A short read leaves a shorter string, which the size checks of the callers notice, instead of
  // a tail of zeros.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), s));
  std::fclose(s);
  return bytes;
}

TEST(AddLayout, EmptyChainIsLinkedFromTheHeader) {
  scratch_dir dir;
  const std::string empty = empty_archive(0);
  ASSERT_EQ(empty.size(), 42u + 56u);
  dir.write("arch.qob", empty);
  dir.write("f.txt", "data");
  run_result r = run_qob(dir, {"af", "arch", "f.txt"});
  EXPECT_EQ(r.out, "Qob:  f.txt --  ( 0%) added\n" + closing_line);

  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  // 42 + 56 = 98: the bare end entry has no room for 66 bytes, so the new entry goes behind it and
  // the header must point there.
  EXPECT_EQ(v.header.first_entry_pos, 98u);
  // The check is the position negated in 32 bits, so that the two add up to 0; for 98 it is
  // 0xFFFFFF9E.
  EXPECT_EQ(v.header.first_entry_check, 0u - 98u);
  EXPECT_EQ(v.entries[0].pos, 98u);
  // Only the two link fields of the header changed.
  std::string now = bytes_at(dir / "arch.qob", 0, 42);
  // The link fields take bytes 24 to 31, four for the position and four for its check; the ten
  // bytes from 32 on must stay.
  EXPECT_EQ(now.substr(0, 24), empty.substr(0, 24));
  EXPECT_EQ(now.substr(32), empty.substr(32, 10));
  EXPECT_EQ(bytes_at(dir / "arch.qob", v.entries[0].e.data_pos, 4), "data");
}

TEST(AddLayout, ShortHeaderWithAnEmptyChainBecomesTheLongForm) {
  scratch_dir dir;
  std::string empty = empty_archive(0);
  // The short form: 34 header bytes, the first entry at 34.
  empty.erase(34, 8);
  // One byte for each field is enough: 42 and 34 differ only in their lowest byte, and so do their
  // negatives, 0xFFFFFFD6 and 0xFFFFFFDE.
  empty[24] = 34;
  empty[28] = static_cast<char>(0xDE);
  dir.write("arch.qob", empty);
  dir.write("f.txt", "data");
  run_result r = run_qob(dir, {"af", "arch", "f.txt"});
  EXPECT_EQ(r.out, "Qob:  f.txt --  ( 0%) added\n" + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  // 34 + 56 = 90. The longer header takes bytes 34 to 41 from the old end entry, which is possible
  // only because that entry is no longer in the chain.
  EXPECT_EQ(v.entries[0].pos, 90u);
  EXPECT_EQ(v.header.first_entry_pos, 90u);
  EXPECT_EQ(v.header.first_entry_check, 0u - 90u);
  EXPECT_EQ(v.header.header_type, 1);
  EXPECT_EQ(v.header.archive_comment_len, 0);
  EXPECT_EQ(v.header.gen_settings, 0);
  EXPECT_EQ(bytes_at(dir / "arch.qob", 0, 24), empty.substr(0, 24));
  EXPECT_EQ(bytes_at(dir / "arch.qob", v.entries[0].e.data_pos, 4), "data");
  r = run_qob(dir, {"xN", "arch"});
  EXPECT_EQ(r.out, "Qob:  f.txt        -- OK\nQob:  Archive seems OK.\n" + closing_line);
}

TEST(AddLayout, AnEntryInsideTheHeaderIsRefused) {
  // A header whose free text starts like an entry and whose chain starts at
  // 0: rewriting that "entry" would overwrite the header.
  scratch_dir dir;
  std::string bytes = empty_archive(0);
  const char fake[] = "\xDC\xA7\xC4\xFD\x02\x00\x00\x00\x00\x00";
  // The text holds zero bytes, so its length is given. It begins with the tag that empty_archive
  // writes, low byte first, followed by the same type 2.
  bytes.replace(0, 10, fake, 10);
  for (int i = 24; i < 32; ++i) bytes[i] = 0;  // first entry at 0, check 0
  // The entry at 0 now claims 56 + 100 bytes, enough to take a 66-byte entry in place, which is
  // the case that would destroy the header.
  bytes[51] = 100;                             // extra_len: room for a new entry
  dir.write("arch.qob", bytes);
  dir.write("f.txt", "data");
  run_result r = run_qob(dir, {"af", "arch", "f.txt"});
  EXPECT_EQ(r.out, "Qob:  FATAL:  Directory entry in archive is invalid.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  // The refusal has to come before the first write, so the file must be the same byte for byte.
  EXPECT_EQ(dir.read("arch.qob"), bytes);
}

TEST(AddLayout, HeaderVersions) {
  const struct {
    uint8_t major, minor;
    std::string out;
    int status;
  } cases[] = {
      {1, 0, "Qob:  f.txt --  ( 0%) added\n", 0},
      {2, 0, "Qob:  f.txt --  ( 0%) added\n", 0},
      {2, 1, "Qob:  FATAL:  Qob 2.1 or later is needed to fully manipulate this archive.\n", 1},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    std::string empty = empty_archive(0);
    empty[32] = static_cast<char>(c.major);
    empty[33] = static_cast<char>(c.minor);
    dir.write("arch.qob", empty);
    dir.write("f.txt", "data");
    run_result r = run_qob(dir, {"af", "arch", "f.txt"});
    EXPECT_EQ(r.out, c.out + closing_line);
    EXPECT_EQ(r.status, c.status);
    archive_view v = view_archive(dir / "arch.qob");
    // A successful add raises a 1.0 header to 2.0, while a refused archive keeps the version it
    // had.
    EXPECT_EQ(v.header.archive_major, c.status ? c.major : 2);
    EXPECT_EQ(v.header.archive_minor, c.status ? c.minor : 0);
    EXPECT_EQ(v.entries.size(), c.status ? 0u : 1u);
  }
}

TEST(AddLayout, NewEntryTakesTheEndEntrysPlaceWhenItFits) {
  scratch_dir dir;
  // An end-of-chain entry of 56 + 30 bytes leaves room for a 66-byte entry.
  const std::string empty = empty_archive(30);
  ASSERT_EQ(empty.size(), 42u + 86u);
  dir.write("arch.qob", empty);
  dir.write("f.txt", "data");
  ASSERT_EQ(run_qob(dir, {"af", "arch", "f.txt"}).status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_EQ(v.header.first_entry_pos, 42u);
  EXPECT_EQ(v.entries[0].pos, 42u);
  // The data goes behind the whole 86-byte slot, not behind the 66 bytes the new entry uses: 42 +
  // 86 + 5 = 133.
  EXPECT_EQ(v.entries[0].e.data_pos, 42u + 86u + marker);
  EXPECT_EQ(v.end_pos, 42u + 86u + marker + 4u);
}

TEST(AddLayout, AnEndEntryClaimingMoreThanTheFileHoldsLeavesTheDataWhole) {
  // The end-of-chain entry says 56 + 30 bytes, but the file ends after 56:
  // the new entry fits the room claimed, and written over it last it must
  // not cover the marker and data behind the file's old end.
  scratch_dir dir;
  const std::string bytes = empty_archive(30).substr(0, 42 + 56);
  dir.write("arch.qob", bytes);
  const std::string data = "abcdefghijklmnopqrstuvwxyz0123456789";
  dir.write("f.txt", data);
  ASSERT_EQ(run_qob(dir, {"af", "arch", "f.txt"}).status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_EQ(v.entries[0].pos, 42u);
  // 113, not the 133 of a full slot. Had the marker been laid at the old end, 98, the entry
  // written last would reach up to 107 and cover the marker and the first five data bytes.
  EXPECT_EQ(v.entries[0].e.data_pos, 42u + entry_size + marker);
  EXPECT_EQ(bytes_at(dir / "arch.qob", 42 + entry_size, marker), std::string("@)#(\0", 5));
  EXPECT_EQ(bytes_at(dir / "arch.qob", v.entries[0].e.data_pos, data.size()), data);
  run_result r = run_qob(dir, {"xN", "arch"});
  EXPECT_EQ(r.out, "Qob:  f.txt        -- OK\nQob:  Archive seems OK.\n" + closing_line);
}

TEST(AddLayout, CommentBehindTheEndEntrySurvivesARunThatAddsNothing) {
  scratch_dir dir;
  dir.write("a.txt", "aaaa");
  ASSERT_EQ(run_qob(dir, {"af", "arch", "a.txt"}).status, 0);
  // Text appended behind the end-of-chain entry, as a comment would be.
  {
    std::FILE* s = std::fopen((dir / "arch.qob").c_str(), "ab");
    std::fputs("a comment text", s);
    // Closing flushes the text to the file before the next run of qob reads it.
    std::fclose(s);
  }
  const std::string before = dir.read("arch.qob");
  run_result r = run_qob(dir, {"an", "arch", "a.txt"});
  EXPECT_EQ(r.out, "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("arch.qob"), before);

  // A file that is added goes behind that text, which stays.
  dir.write("b.txt", "bb");
  ASSERT_EQ(run_qob(dir, {"af", "arch", "b.txt"}).status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 2u);
  // The text is not part of any entry, so only the file's length tells where free space begins: 42
  // + 66 + 5 + 4 + 56 + 14 = 187.
  EXPECT_EQ(v.entries[1].pos, before.size());
  EXPECT_EQ(bytes_at(dir / "arch.qob", before.size() - 14, 14), "a comment text");
}

TEST(AddLayout, LongAndDirectoryNamesWidenTheEntry) {
  scratch_dir dir;
  dir.write("docs/verylongname.text", "x");
  run_result r = run_qob(dir, {"af", "arch", "docs/verylongname.text"});
  EXPECT_EQ(r.out, "Qob:  docs/verylongname.text --  ( 0%) added\n" + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  const dir_entry& e = v.entries[0].e;
  EXPECT_STREQ(e.short_name, "verylong.tex");
  EXPECT_STREQ(e.long_name, "verylongname.text");
  EXPECT_STREQ(e.dir_name, "docs");
  // Ten bytes as in a plain entry, then each name with its NUL: 17 + 1 for the long name and 4 + 1
  // for the directory, 33 in all.
  EXPECT_EQ(e.extra_len, 10 + 18 + 5);
  EXPECT_EQ(e.data_pos, 42u + 56u + 33u + marker);
}

}  // namespace
