// The header of the single-file export: the bytes extract writes are the
// bytes add reads back.

#include "archive/export_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/format.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::from_hex;
using qobtest::stream_with;

namespace {

// The multi-byte fields hold differing bytes, so that a wrong byte order shows: packed_size
// 0x01020304 must come out as 04 03 02 01.
dir_entry sample() {
  dir_entry e{};
  e.method = 2;
  e.mod_date = 0x1A21;
  e.mod_time = 0x6040;
  e.data_crc = 0x1234;
  e.orig_size = 10000;
  e.packed_size = 0x01020304;
  e.need_major = 2;
  e.need_minor = 1;
  e.comment_len = 0x0105;
  std::strcpy(e.short_name, "main.c");
  return e;
}

// Tag, kind, method, date, time, CRC, sizes, versions, comment length, and
// the short name with zeros after it.
const std::string sample_bytes = from_hex(
    "FE 07 01 02 21 1A 40 60 34 12 10 27 00 00 04 03 02 01 02 01 05 01"
    "6D 61 69 6E 2E 63 00 00 00 00 00 00 00");

TEST(ExportRecord, WrittenBytesAreTheLayoutAndReadBack) {
  FILE* f = stream_with("");
  ASSERT_TRUE(write_export_header(f, sample()));
  // 22 bytes of fixed fields and 13 of short name make 35.
  ASSERT_EQ(sample_bytes.size(), fmt::export_header_size);
  EXPECT_EQ(contents(f), sample_bytes);

  std::rewind(f);
  export_header h{};
  ASSERT_TRUE(read_export_header(f, h));
  export_header want = export_header_of(sample());
  EXPECT_EQ(h.method, want.method);
  EXPECT_EQ(h.mod_date, 0x1A21);
  EXPECT_EQ(h.mod_time, 0x6040);
  EXPECT_EQ(h.data_crc, 0x1234);
  EXPECT_EQ(h.orig_size, 10000u);
  EXPECT_EQ(h.packed_size, 0x01020304u);
  EXPECT_EQ(h.need_major, 2);
  EXPECT_EQ(h.need_minor, 1);
  EXPECT_EQ(h.comment_len, 0x0105);
  // Six letters, six written zeros and the literal's own NUL are 13 bytes, so the padding is
  // compared too, which a string comparison would not do.
  EXPECT_EQ(std::memcmp(h.short_name, "main.c\0\0\0\0\0\0", 13), 0);
  std::fclose(f);
}

TEST(ExportRecord, AShortNameFillingItsFieldIsCutToKeepItsNul) {
  dir_entry e = sample();
  std::memset(e.short_name, 'x', sizeof e.short_name);  // no NUL: damaged
  uint8_t b[fmt::export_header_size];
  encode_export_header(export_header_of(e), b);
  // Twelve letters survive and the thirteenth byte becomes the NUL, which is what lets the decoder
  // below accept the result.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + fmt::x_short_name, 13),
            std::string(12, 'x') + '\0');
  export_header h{};
  EXPECT_TRUE(decode_export_header(b, h));
}

TEST(ExportRecord, WhatIsNoExportHeaderIsRefused) {
  struct {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"tag", fmt::x_tag, 0xFF},
      {"kind", fmt::x_kind, 2},
      {"short name without its NUL", fmt::x_short_name + 12, 'x'},
  };
  for (const auto& c : cases) {
    std::string bytes = sample_bytes;
    // Runs only for the short-name case. The sample name has zeros from its seventh byte on, so
    // the twelve bytes before the last must be filled as well to leave no NUL in the field.
    for (size_t i = fmt::x_short_name; c.at >= fmt::x_short_name && i < c.at; ++i) bytes[i] = 'x';
    bytes[c.at] = static_cast<char>(c.value);
    export_header h{};
    EXPECT_FALSE(decode_export_header(reinterpret_cast<const uint8_t*>(bytes.data()), h)) << c.what;
  }
  // One byte fewer than the 35 of a whole header.
  FILE* f = stream_with(sample_bytes.substr(0, 34));
  export_header h{};
  EXPECT_FALSE(read_export_header(f, h));
  std::fclose(f);
}

}  // namespace
