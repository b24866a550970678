// Importing single-file exports with qob az.

#include <gtest/gtest.h>

#include <cstring>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// Builds small export files byte by byte and checks what az makes of them: the entry and comment
// stored, the replacement of an entry with the same name, and the messages for input that is no
// export or ends too early. A test sets the fields it cares about, bytes() lays them out as a
// 35-byte header followed by comment and data, and the archive is read back through view_archive.
// Since bytes() derives the CRC and the lengths from the fields, data and comment must be set
// before it is called.
struct export_file {
  uint8_t method = 0;
  uint16_t date = 0x5A21, time = 0x6040;
  std::string data = "exported data\n";
  std::string comment;
  const char* short_name = "main.c";
  uint32_t packed_size = 0xFFFFFFFF;  // default: the data's size

  std::string bytes() const {
    std::string h(35, '\0');
    auto put = [&h](size_t at, uint32_t v, int n) {
      // Low byte first whatever the host's byte order: put(0, 0x07FE, 2) stores FE, then 07.
      for (int i = 0; i < n; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
    };
    // 0xFFFFFFFF means "not set", so a test can claim a packed size that disagrees with the data.
    uint32_t packed = packed_size == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : packed_size;
    put(0, 0x07FE, 2);
    put(2, 1, 1);
    put(3, method, 1);
    put(4, date, 2);
    put(6, time, 2);
    put(8, crc_of(data), 2);
    put(10, static_cast<uint32_t>(data.size()), 4);
    put(14, packed, 4);
    put(18, 1, 1);
    put(19, 0, 1);
    put(20, static_cast<uint32_t>(comment.size()), 2);
    // The zero-filled header supplies the terminating NUL. Bytes 22 to 34 leave room for 12
    // characters and that NUL; a name over 13 would write outside the string.
    std::memcpy(&h[22], short_name, std::strlen(short_name));
    return h + comment + data;
  }
};

TEST(AddImport, ExportWithCommentIntoANewArchive) {
  scratch_dir dir;
  export_file x;
  x.comment = "a note\n";
  dir.write("main.czz", x.bytes());
  run_result r = run_qob(dir, {"az", "arch", "main.czz"});
  EXPECT_EQ(r.out, "Qob:  main.c       <== main.czz -- added\n" + closing_line);
  EXPECT_EQ(r.status, 0);

  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 1u);
  const dir_entry& e = v.entries[0].e;
  EXPECT_STREQ(e.short_name, "main.c");
  EXPECT_EQ(e.long_name_len, 0);
  EXPECT_EQ(e.dir_name_len, 0);
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.mod_date, x.date);
  EXPECT_EQ(e.mod_time, x.time);
  EXPECT_EQ(e.data_crc, crc_of(x.data));
  EXPECT_EQ(e.orig_size, x.data.size());
  EXPECT_EQ(e.packed_size, x.data.size());
  EXPECT_EQ(e.data_pos, 42u + 66u + 5u);
  EXPECT_EQ(bytes_at(dir / "arch.qob", e.data_pos, x.data.size()), x.data);
  // The comment lands right behind the data, the end of the chain behind it.
  EXPECT_EQ(e.comment_pos, e.data_pos + x.data.size());
  EXPECT_EQ(e.comment_len, x.comment.size());
  EXPECT_EQ(bytes_at(dir / "arch.qob", e.comment_pos, e.comment_len), x.comment);
  EXPECT_EQ(v.end_pos, e.comment_pos + e.comment_len);
  // The 14 data bytes start at 113 and the 7 comment bytes at 127, so the chain ends at 134 and
  // the file at 190.
  EXPECT_EQ(v.size, v.end_pos + 56u);
}

TEST(AddImport, ReplacementKeepsTheStoredCommentUnlessTheExportHasOne) {
  scratch_dir dir;
  export_file first;
  first.comment = "stored comment\n";
  dir.write("main.czz", first.bytes());
  ASSERT_EQ(run_qob(dir, {"az", "arch", "main.czz"}).status, 0);
  // Copied, because the view is a temporary that is gone after this statement.
  const dir_entry stored = view_archive(dir / "arch.qob").entries[0].e;

  export_file bare;
  bare.data = "second version\n";
  dir.write("main.czz", bare.bytes());
  run_result r = run_qob(dir, {"az", "arch", "main.czz"});
  EXPECT_EQ(r.out, "Qob:  main.c       <== main.czz -- replaced\n" + closing_line);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(v.entries[0].e.deleted_flag, 1);
  // Same position, not just same text: the new entry shares the comment already in the archive.
  EXPECT_EQ(v.entries[1].e.comment_pos, stored.comment_pos);
  EXPECT_EQ(v.entries[1].e.comment_len, stored.comment_len);

  export_file own;
  own.comment = "its own\n";
  dir.write("main.czz", own.bytes());
  ASSERT_EQ(run_qob(dir, {"az", "arch", "main.czz"}).status, 0);
  v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 3u);
  const dir_entry& e = v.entries[2].e;
  EXPECT_EQ(bytes_at(dir / "arch.qob", e.comment_pos, e.comment_len), "its own\n");
}

TEST(AddImport, FilesThatAreNotExportsAreSkipped) {
  scratch_dir dir;
  // At 40 bytes this is longer than the 35-byte header, so it is the content that disqualifies it,
  // not its length.
  dir.write("plain.txt", "just some text, long enough for a header");
  export_file x;
  dir.write("good.czz", x.bytes());
  run_result r = run_qob(dir, {"az", "arch", "plain.txt", "good.czz"});
  EXPECT_EQ(r.out, "Qob:  main.c       <== good.czz  -- added\n"
                   "Qob:  ERROR:  File plain.txt does not have Q format.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

TEST(AddImport, ATruncatedExportFailsAndEndsTheRun) {
  scratch_dir dir;
  export_file x;
  x.packed_size = 1000;  // more than the file holds
  dir.write("a.czz", x.bytes());
  dir.write("b.czz", export_file{}.bytes());
  run_result r = run_qob(dir, {"az", "arch", "a.czz", "b.czz"});
  // The valid b.czz gets no line: a read error stops the run, unlike a file of the wrong format,
  // which is passed over.
  EXPECT_EQ(r.out, "Qob:  main.c       <== a.czz -- Qob:  FATAL:  Read error.\n"
                   "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("arch.qob"));
}

}  // namespace
