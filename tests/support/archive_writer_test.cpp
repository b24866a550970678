// The test-side archive writer is what the command tests stand on: check
// that it lays archives out as the add command does and that its damage
// helpers break exactly what they say.

#include "support/archive_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/chain_walk.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "codecs/crc16.h"
#include "support/temp_stream.h"

using namespace qobtest;

namespace {

// Reads the bytes back through the real chain reader. last receives the step that stopped the
// walk, so a test can tell a proper end from a broken chain. The limit of 100 entries keeps a
// chain that never ends from hanging the test.
std::vector<dir_entry> walk(const std::string& bytes, walk_step& last) {
  FILE* f = stream_with(bytes);
  archive_header h{};
  read_archive_header(h, f);
  chain_walk w(f, h.first_entry_pos);
  std::vector<dir_entry> out;
  dir_entry e;
  while ((last = w.next(e)) == walk_step::entry && out.size() < 100) out.push_back(e);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ArchiveWriter, LaysEntriesOutAsTheAddCommandDoes) {
  built_archive a = build_archive({.entries = {
                                       {.name = "a.txt", .data = "hello"},
                                       {.name = "b", .long_name = "Bee File", .dir_name = "x/y",
                                        .data = "zz", .comment = "note"},
                                   }});
  // The 42-byte header, a record of 56 + 10 bytes without names and the 5-byte marker put the
  // first data at 113.
  const uint32_t first_data = 42 + 66 + 5;
  EXPECT_EQ(a.entry_pos, (std::vector<uint32_t>{42, first_data + 5}));
  EXPECT_EQ(a.data_pos[0], first_data);
  // The marker ends in a NUL, so the expected string needs an explicit length of 10. Without it
  // the comparison text would stop before "hello".
  EXPECT_EQ(a.bytes.substr(first_data - 5, 10), std::string("@)#(\0hello", 10));
  // Both names count their NUL: 9 bytes for "Bee File" and 4 for "x/y", which makes the record 79
  // bytes long.
  const uint32_t second_size = 56 + 10 + 9 + 4;
  EXPECT_EQ(a.data_pos[1], a.entry_pos[1] + second_size + 5);
  EXPECT_EQ(a.comment_pos[1], a.data_pos[1] + 2);
  EXPECT_EQ(a.end_pos, a.comment_pos[1] + 4);
  // The end entry has no extra part and takes 56 bytes.
  EXPECT_EQ(a.bytes.size(), a.end_pos + 56u);
  EXPECT_EQ(a.bytes.substr(0, 20), std::string("QOB 2.10 Archive.\x1A\0\0", 20));

  walk_step last;
  std::vector<dir_entry> entries = walk(a.bytes, last);
  EXPECT_EQ(last, walk_step::end);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].short_name, "a.txt");
  // After reading, entry_crc is 0 when the entry check holds. The damage tests below rely on the
  // opposite case.
  EXPECT_EQ(entries[0].entry_crc, 0);
  EXPECT_EQ(entries[0].data_crc, crc16_of(0, "hello", 5));
  EXPECT_EQ(entries[0].orig_size, 5u);
  EXPECT_EQ(entries[0].need_major, 1);
  EXPECT_EQ(entries[0].gen_flags, 0xC0);
  EXPECT_EQ(entry_full_path(entries[1]), "x/y/Bee File");
  EXPECT_EQ(entries[1].comment_len, 4);
  EXPECT_EQ(a.bytes.substr(entries[1].comment_pos, 4), "note");
}

TEST(ArchiveWriter, OriginalBytesGiveSizeAndCrcOfCompressedEntries) {
  // "packed" is not real LZH output. The writer does not look into the data, so the sizes 6 and 12
  // show which string each field came from.
  built_archive a = build_archive(
      {.entries = {{.name = "c", .data = "packed", .original = "the original", .method = 2}}});
  walk_step last;
  dir_entry e = walk(a.bytes, last).at(0);
  EXPECT_EQ(e.method, 2);
  EXPECT_EQ(e.orig_size, 12u);
  EXPECT_EQ(e.packed_size, 6u);
  EXPECT_EQ(e.data_crc, crc16_of(0, "the original", 12));
  EXPECT_EQ(e.need_major, 2);
  EXPECT_EQ(e.need_minor, 1);
}

TEST(ArchiveWriter, ShortHeaderTypeOneEntriesAndArchiveComment) {
  built_archive a = build_archive(
      {.entries = {{.name = "old", .data = "d", .entry_type = 1}}, .short_header = true});
  // A type 1 record is 51 bytes, without the extra part, while the end entry still takes 56.
  EXPECT_EQ(a.bytes.size(), 34u + 51 + 5 + 1 + 56);
  EXPECT_EQ(a.entry_pos[0], 34u);
  EXPECT_EQ(a.data_pos[0], 34u + 51 + 5);
  walk_step last;
  dir_entry e = walk(a.bytes, last).at(0);
  EXPECT_EQ(e.entry_type, 1);
  EXPECT_EQ(e.entry_crc, 0);
  EXPECT_EQ(e.next_entry_pos, a.end_pos);
  // The short header has no field for an archive comment.
  EXPECT_THROW(build_archive({.comment = "note", .short_header = true}), std::invalid_argument);

  built_archive b = build_archive({.entries = {}, .comment = "archive note", .gen_settings = 0x83});
  FILE* f = stream_with(b.bytes);
  archive_header h{};
  EXPECT_TRUE(check_archive_header(h, f, false).ok());
  // The archive comment lies behind the end entry, outside the chain, so only the header leads to
  // it.
  EXPECT_EQ(h.archive_comment_pos, b.end_pos + 56);
  EXPECT_EQ(h.archive_comment_len, 12);
  EXPECT_EQ(h.gen_settings, 0x83);
  EXPECT_EQ(b.bytes.substr(h.archive_comment_pos), "archive note");
  std::fclose(f);
}

TEST(ArchiveWriter, DamageHelpersBreakWhatTheySay) {
  // Each damage works in place, so every case starts from a newly built archive.
  auto fresh = [] {
    return build_archive({.entries = {{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}});
  };
  walk_step last;

  built_archive a = fresh();
  loop_chain(a, 1, 0);
  // Both entries are still delivered once. The walk turns invalid only when the link from the
  // second leads back to the first.
  EXPECT_EQ(walk(a.bytes, last).size(), 2u);
  EXPECT_EQ(last, walk_step::invalid);

  a = fresh();
  break_entry_tag(a, 1);
  // The intact first entry is still returned before the walk stops at the bad tag.
  EXPECT_EQ(walk(a.bytes, last).size(), 1u);
  EXPECT_EQ(last, walk_step::invalid);

  a = fresh();
  break_entry_crc(a, 0);
  std::vector<dir_entry> entries = walk(a.bytes, last);
  // A wrong entry CRC does not stop the walk. It shows only in that entry's entry_crc, and its
  // neighbour still checks out.
  EXPECT_EQ(last, walk_step::end);
  EXPECT_NE(entries.at(0).entry_crc, 0);
  EXPECT_EQ(entries.at(1).entry_crc, 0);

  a = fresh();
  // Passing false keeps the old CRC, so the new comment_len reads back as written while the check
  // over the record fails.
  patch_entry(a, 0, [](dir_entry& e) { e.comment_len = 0xFFFF; }, false);
  entries = walk(a.bytes, last);
  EXPECT_EQ(entries.at(0).comment_len, 0xFFFF);
  EXPECT_NE(entries.at(0).entry_crc, 0);

  a = fresh();
  // Only 10 of the end entry's 56 bytes remain, so the walk must report invalid rather than a
  // normal end.
  truncate_archive(a, a.end_pos + 10);
  walk(a.bytes, last);
  EXPECT_EQ(last, walk_step::invalid);

  a = fresh();
  break_header_tag(a);
  archive_header h{};
  FILE* f = stream_with(a.bytes);
  read_archive_header(h, f);
  EXPECT_NE(h.header_tag, fmt::tag);
  std::fclose(f);
}
