// The add command's entry names, the single-file import and the erasing of
// moved files.

#include "commands/add_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/export_record.h"
#include "archive/format.h"
#include "codecs/crc16.h"
#include "host/files.h"
#include "support/run_qob.h"

namespace {

using qobtest::scratch_dir;

// Zeroes the whole entry first, so lengths and names not set by the call under test read as 0 and
// empty. The copy is unchecked: the name and its NUL must fit the short_name field.
dir_entry entry_with_short_name(const char* short_name) {
  dir_entry e{};
  std::strcpy(e.short_name, short_name);
  return e;
}

// One path with the names expected from it. An empty long_name or dir_name means that nothing is
// stored for it and its length is 0.
struct names_case {
  const char* path;
  const char* short_name;
  bool keep_dirs;
  const char* long_name;
  const char* dir_name;
};

// The last part of the path is stored as a long name only where it differs from the short name,
// and case counts: "Mixed.C" against "mixed.c" is stored, "main.c" against "main.c" is not.
TEST(AddEntryNames, LongAndDirectoryNames) {
  const names_case cases[] = {
      {"readme.txt", "readme.txt", true, "", ""},
      {"verylongname.text", "verylong.tex", true, "verylongname.text", ""},
      {"src/lib/main.c", "main.c", true, "", "src/lib"},
      {"src/lib/main.c", "main.c", false, "", ""},
      {"/etc/hosts", "hosts", true, "", "/etc"},
      {"Mixed.C", "mixed.c", true, "Mixed.C", ""},
      {"Include/GL/gl.h", "gl.h", true, "", "Include/GL"},
      {"doc/\xC3\x84.txt", "mb.txt", true, "\xC3\x84.txt", "doc"},
  };
  for (const auto& c : cases) {
    dir_entry e = entry_with_short_name(c.short_name);
    ASSERT_TRUE(set_entry_names(e, c.path, c.keep_dirs)) << c.path;
    EXPECT_STREQ(e.long_name, c.long_name) << c.path;
    // A stored length counts the closing NUL, so "verylongname.text" gives 17 + 1 = 18, while an
    // absent name gives 0 rather than 1.
    EXPECT_EQ(e.long_name_len, *c.long_name ? std::strlen(c.long_name) + 1 : 0) << c.path;
    EXPECT_STREQ(e.dir_name, c.dir_name) << c.path;
    EXPECT_EQ(e.dir_name_len, *c.dir_name ? std::strlen(c.dir_name) + 1 : 0) << c.path;
  }
  // A file in the root keeps the root as its directory.
  dir_entry e = entry_with_short_name("hosts");
  ASSERT_TRUE(set_entry_names(e, "/hosts", true));
  EXPECT_STREQ(e.dir_name, "/");
  // The slash and its NUL.
  EXPECT_EQ(e.dir_name_len, 2);
}

// The NUL counts towards a limit of 255, so 254 characters just fit and 255 do not. dir255 reaches
// its length as 127 + 1 + 127, with a slash inside it.
TEST(AddEntryNames, NamesThatDoNotFitTheLengthBytesAreRefused) {
  const std::string name254(254, 'n');
  const std::string name255(255, 'n');
  const std::string dir254(254, 'd');
  const std::string dir255 = std::string(127, 'd') + "/" + std::string(127, 'e');
  struct {
    std::string path;
    bool keep_dirs;
    bool fits;
  } cases[] = {
      {name254, true, true},
      {name255, true, false},
      {dir254 + "/f", true, true},
      {dir255 + "/f", true, false},
      {dir255 + "/f", false, true},  // the directory is not stored
  };
  for (const auto& c : cases) {
    dir_entry e = entry_with_short_name("x");
    EXPECT_EQ(set_entry_names(e, c.path.c_str(), c.keep_dirs), c.fits) << c.path.size();
    if (c.fits) {
      EXPECT_LE(e.long_name_len, 255);
    } else {
      // A refusal leaves neither length set. In the refused directory case the name "f" differs
      // from "x" and would fit by itself, yet its length must be 0 too.
      EXPECT_EQ(e.long_name_len, 0);
      EXPECT_EQ(e.dir_name_len, 0);
    }
  }
}

TEST(AddEntryNames, InitNewEntryCountsTheNames) {
  dir_entry e = entry_with_short_name("verylong.tex");
  ASSERT_TRUE(set_entry_names(e, "docs/verylongname.text", true));
  // A value other than 0 beforehand, so that the check for 0 below shows init_new_entry writes the
  // field. The names are set before that call because extra_len is counted from their lengths.
  e.host_system = 7;
  init_new_entry(e);
  EXPECT_EQ(e.entry_tag, fmt::tag);
  EXPECT_EQ(e.entry_type, 2);
  EXPECT_EQ(e.tz_offset, 127);
  EXPECT_EQ(e.structure_flag, 0);
  EXPECT_EQ(e.host_system, 0);
  EXPECT_EQ(e.gen_flags, 0xC0);
  EXPECT_EQ(e.gen_number, 1);
  // "verylongname.text" takes 18 with its NUL and "docs" takes 5; the other 10 come on top of the
  // names.
  EXPECT_EQ(e.extra_len, 18 + 5 + 10);
}

// Builds the 35 header bytes with the low byte of each number first. Bytes left unset stay 0,
// among them the upper half of orig_size at 12 and 13. All 13 bytes of name are copied whether or
// not a NUL comes earlier, so the caller must pass a full array.
std::string export_header_bytes(uint16_t tag, uint8_t kind, const char name[13], uint16_t comment_len,
                          uint32_t packed_size) {
  std::string h(35, '\0');
  h[0] = static_cast<char>(tag & 0xFF);
  h[1] = static_cast<char>(tag >> 8);
  h[2] = static_cast<char>(kind);
  h[3] = 1;                                         // method
  h[4] = 0x21, h[5] = 0x1A;                         // date
  h[6] = 0x40, h[7] = 0x60;                         // time
  h[8] = 0x34, h[9] = 0x12;                         // data_crc
  h[10] = 0x10, h[11] = 0x27;                       // orig_size 10000
  for (int i = 0; i < 4; ++i) h[14 + i] = static_cast<char>(packed_size >> (8 * i));
  h[18] = 1, h[19] = 0;                             // need 1.0
  h[20] = static_cast<char>(comment_len & 0xFF);
  h[21] = static_cast<char>(comment_len >> 8);
  std::memcpy(&h[22], name, 13);
  return h;
}

// The file holds the header, a comment of 4 bytes, data of 6 bytes and a tail that must not be
// copied. The data is copied out before the comment, the reverse of their order in the input.
TEST(SingleFileImport, ReadsTheHeaderAndCopiesCommentAndData) {
  scratch_dir dir;
  char name[13] = "main.c";
  std::string file = export_header_bytes(0x07FE, 1, name, 4, 6) + "note" + "DATA!!" + "tail";
  auto path = dir.write("main.czz", file);

  stream in = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(in);
  export_header h;
  ASSERT_TRUE(read_single_header(in, path.c_str(), h));
  EXPECT_EQ(h.method, 1);
  EXPECT_EQ(h.mod_date, 0x1A21);
  EXPECT_EQ(h.mod_time, 0x6040);
  EXPECT_EQ(h.data_crc, 0x1234);
  EXPECT_EQ(h.orig_size, 10000u);
  EXPECT_EQ(h.packed_size, 6u);
  EXPECT_EQ(h.comment_len, 4);
  EXPECT_STREQ(h.short_name, "main.c");

  dir_entry e{};
  set_import_names(e, h);
  EXPECT_STREQ(e.short_name, "main.c");
  EXPECT_EQ(e.mod_date, 0x1A21);

  auto out_path = dir / "out";
  stream out = std::fopen(out_path.c_str(), "w+b");
  ASSERT_TRUE(out);
  // Two bytes already in the output make comment_pos an offset in the whole file: 2 + 6 bytes of
  // data = 8.
  std::fputs("xx", out);
  crc16 crc;
  EXPECT_EQ(copy_export_data(in, out, h, crc), 0);
  EXPECT_EQ(crc.value(), crc16_of(0, "DATA!!", 6));
  EXPECT_EQ(copy_export_comment(in, out, e, h), 0);
  EXPECT_EQ(e.comment_pos, 8u);
  EXPECT_EQ(e.comment_len, 4);
  take_single_sizes(e, h);
  EXPECT_EQ(e.orig_size, 10000u);
  EXPECT_EQ(e.packed_size, 6u);
  EXPECT_EQ(e.data_crc, 0x1234);
  // Closing flushes the buffered output, which must happen before the file is read back by name.
  std::fclose(out);
  std::fclose(in);
  EXPECT_EQ(dir.read("out"), "xxDATA!!note");
}

// Each case spoils one thing: the tag, the kind, the NUL within the 13 name bytes, or the length,
// one byte short of 35.
TEST(SingleFileImport, RejectsWhatIsNotAnExport) {
  scratch_dir dir;
  char good[13] = "a.c";
  char unterminated[13];
  std::memset(unterminated, 'x', 13);
  const struct {
    std::string bytes;
  } cases[] = {
      {export_header_bytes(0x07FF, 1, good, 0, 0)},
      {export_header_bytes(0x07FE, 2, good, 0, 0)},
      {export_header_bytes(0x07FE, 1, unterminated, 0, 0)},
      {export_header_bytes(0x07FE, 1, good, 0, 0).substr(0, 34)},
  };
  for (const auto& c : cases) {
    // The subdirectory shows that the message names only the last part of the path.
    auto path = dir.write("sub/bad.czz", c.bytes);
    stream in = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(in);
    export_header h;
    // gtest allows one stdout capture at a time, so each pass must fetch its text before the next
    // begins.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_single_header(in, path.c_str(), h));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Qob:  ERROR:  File bad.czz does not have Q format.\n");
    std::fclose(in);
  }
}

// The missing file stands in the middle, so the erasing of c.txt shows that a failure does not end
// the loop. Its warning continues the line already begun with the file's name.
TEST(EraseAddedFiles, ErasesEveryFileAndReportsFailures) {
  scratch_dir dir;
  std::string a = dir.write("a.txt", "a").string();
  std::string b = (dir / "missing.txt").string();
  std::string c = dir.write("c.txt", "c").string();
  const std::vector<std::string> list = {a, b, c};
  file_system fs;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(erase_added_files(fs, list, 1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "-----\nErasing added files...\n"
                 "Qob:  " + a + " -- erased\n"
                 "Qob:  " + b + " -- Qob:  WARNING:  Could not erase " + b + ".\n"
                 "Qob:  " + c + " -- erased\n");
  EXPECT_FALSE(dir.exists("a.txt"));
  EXPECT_FALSE(dir.exists("c.txt"));

  testing::internal::CaptureStdout();
  // With nothing to erase the heading is still printed, and the result is false.
  EXPECT_FALSE(erase_added_files(fs, {}, 20));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-----\nErasing added files...\n");
}

}  // namespace
