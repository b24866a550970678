/*
 * Encodes and decodes the archive header and the directory entries, both in memory and through
 * temporary streams, and compares them with byte strings written out by hand. Most entry tests
 * start from sample_entry, turn it into bytes with encode, change some of them and look at what
 * decode makes of the result. Read functions return -1 only when the fixed part is missing. Damage
 * shows in entry_crc instead, which is 0 after decoding an entry that passes its check. The last
 * tests cover the date comparison and the percentage shown for a compressed file.
 */
#include "archive/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/format.h"
#include "codecs/crc16.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::from_hex;
using qobtest::stream_with;

namespace {

// The second row starts at offset 20 with the tag. The first entry position 2A 00 00 00 (42)
// follows at 24 and its check at 28, chosen so that the two add up to 0 in 32 bits: 0x2A +
// 0xFFFFFFD6.
const std::string template_bytes = from_hex(
    "51 4F 42 20 32 2E 31 30 20 41 72 63 68 69 76 65 2E 1A 00 00"
    "DC A7 C4 FD 2A 00 00 00 D6 FF FF FF 02 00 01 00 00 00 00 00 00 03");

// 5 bytes of tag and type, 49 zeros and the two bytes of the entry's CRC make 56.
const std::string end_entry_bytes =
    from_hex("DC A7 C4 FD 02") + std::string(49, '\0') + from_hex("FC 83");

// Only the n bytes the encoder reports are returned, so the string's size is the entry's size in
// the file.
std::string encode(const dir_entry& e) {
  uint8_t b[fmt::entry_buffer_size];
  unsigned n = encode_dir_entry(e, b);
  return std::string(reinterpret_cast<char*>(b), n);
}

// Decodes bytes as read_dir_entry would see them (missing bytes read as 0).
dir_entry decode(const std::string& bytes) {
  uint8_t b[fmt::entry_buffer_size] = {};
  // Input longer than the buffer is cut, so a test may append as much as it likes.
  std::memcpy(b, bytes.data(), std::min(bytes.size(), sizeof b));
  dir_entry e{};
  decode_dir_entry(e, b);
  return e;
}

// The length includes the NUL and has to fit one byte, so text may have at most 254 characters;
// with 255 it would wrap to 0.
void set_name(char* field, uint8_t& len, const std::string& text) {
  std::memcpy(field, text.c_str(), text.size() + 1);
  len = static_cast<uint8_t>(text.size() + 1);
}

// A type-2 entry as the add command builds it, every field distinct.
dir_entry sample_entry(const std::string& long_name, const std::string& dir_name) {
  dir_entry e{};
  e.entry_tag = fmt::tag;
  e.entry_type = fmt::long_entry;
  e.method = 2;
  e.next_entry_pos = 0x11223344;
  e.data_pos = 0x55667788;
  e.mod_date = 0x5A21;
  e.mod_time = 0x6B3C;
  e.data_crc = 0xBEEF;
  e.orig_size = 0x01020304;
  e.packed_size = 0x0A0B0C0D;
  e.need_major = 2;
  e.need_minor = 1;
  e.deleted_flag = 1;
  e.structure_flag = 7;
  e.comment_pos = 0xCAFEF00D;
  e.comment_len = 0x1234;
  // Twelve characters and the NUL fill the 13-byte field exactly.
  std::strcpy(e.short_name, "abcdefgh.ijk");
  e.tz_offset = 127;
  if (!long_name.empty()) set_name(e.long_name, e.long_name_len, long_name);
  if (!dir_name.empty()) set_name(e.dir_name, e.dir_name_len, dir_name);
  e.host_system = 0x0102;
  // Three bytes are stored for this field, so the value uses 24 bits and no more.
  e.file_attr = 0xA1B2C3;
  e.gen_flags = 0xC3;
  e.gen_number = 0x0405;
  // The 10 is made of the two name-length bytes, host 2, attributes 3, flags 1 and generation
  // number 2. The names' lengths already count their NULs. Changing a name after this point leaves
  // the sum wrong.
  e.extra_len = static_cast<int16_t>(10 + e.long_name_len + e.dir_name_len);
  return e;
}

// entry_crc is left out on purpose: in a decoded entry it holds the outcome of the check and not a
// stored value, so callers test it separately.
void expect_same_entry(const dir_entry& a, const dir_entry& b) {
  EXPECT_EQ(a.entry_tag, b.entry_tag);
  EXPECT_EQ(a.entry_type, b.entry_type);
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.next_entry_pos, b.next_entry_pos);
  EXPECT_EQ(a.data_pos, b.data_pos);
  EXPECT_EQ(a.mod_date, b.mod_date);
  EXPECT_EQ(a.mod_time, b.mod_time);
  EXPECT_EQ(a.data_crc, b.data_crc);
  EXPECT_EQ(a.orig_size, b.orig_size);
  EXPECT_EQ(a.packed_size, b.packed_size);
  EXPECT_EQ(a.need_major, b.need_major);
  EXPECT_EQ(a.need_minor, b.need_minor);
  EXPECT_EQ(a.deleted_flag, b.deleted_flag);
  EXPECT_EQ(a.structure_flag, b.structure_flag);
  EXPECT_EQ(a.comment_pos, b.comment_pos);
  EXPECT_EQ(a.comment_len, b.comment_len);
  EXPECT_STREQ(a.short_name, b.short_name);
  EXPECT_EQ(a.extra_len, b.extra_len);
  EXPECT_EQ(a.tz_offset, b.tz_offset);
  EXPECT_EQ(a.long_name_len, b.long_name_len);
  EXPECT_EQ(a.dir_name_len, b.dir_name_len);
  EXPECT_STREQ(a.long_name, b.long_name);
  EXPECT_STREQ(a.dir_name, b.dir_name);
  EXPECT_EQ(a.host_system, b.host_system);
  EXPECT_EQ(a.file_attr, b.file_attr);
  EXPECT_EQ(a.gen_flags, b.gen_flags);
  EXPECT_EQ(a.gen_number, b.gen_number);
}

}  // namespace

TEST(ArchiveHeader, TemplateEncodesToTheFortyTwoBytesAndBack) {
  FILE* f = stream_with("");
  ASSERT_EQ(write_archive_header(header_template, f), 0);
  EXPECT_EQ(contents(f), template_bytes);

  std::rewind(f);
  archive_header h{};
  ASSERT_EQ(read_archive_header(h, f), 0);
  // Compares all 20 bytes, among them the zeros after 0x1A, where a string comparison would stop.
  EXPECT_EQ(std::memcmp(h.header_text, "QOB 2.10 Archive.\x1A\0\0", 20), 0);
  EXPECT_EQ(h.header_tag, 0xFDC4A7DCu);
  EXPECT_EQ(h.first_entry_pos, 42u);
  EXPECT_EQ(h.first_entry_check, 0xFFFFFFD6u);
  EXPECT_EQ(h.archive_major, 2);
  EXPECT_EQ(h.archive_minor, 0);
  EXPECT_EQ(h.header_type, 1);
  EXPECT_EQ(h.archive_comment_pos, 0u);
  EXPECT_EQ(h.archive_comment_len, 0);
  EXPECT_EQ(h.gen_settings, 3);
  std::fclose(f);
}

TEST(ArchiveHeader, FieldsAreLittleEndianAtTheirOffsets) {
  archive_header h = header_template;
  h.archive_comment_pos = 0x04030201;
  h.archive_comment_len = 0x0605;
  h.gen_settings = 0x83;
  FILE* f = stream_with("");
  ASSERT_EQ(write_archive_header(h, f), 0);
  std::string bytes = contents(f);
  // The last seven bytes: comment position at 35, its length at 39, and the settings byte at 41.
  EXPECT_EQ(bytes.substr(35), from_hex("01 02 03 04 05 06 83"));
  std::rewind(f);
  archive_header back{};
  ASSERT_EQ(read_archive_header(back, f), 0);
  EXPECT_EQ(back.archive_comment_pos, 0x04030201u);
  EXPECT_EQ(back.archive_comment_len, 0x0605);
  EXPECT_EQ(back.gen_settings, 0x83);
  std::fclose(f);
}

TEST(ArchiveHeader, ShortFormIsKnownByFirstEntryPosition) {
  // 42 bytes readable, but first_entry_pos 34: the tail is not decoded.
  std::string bytes = template_bytes;
  // 0x22 is 34, and 0xFFFFFFDE is the check that goes with it.
  bytes.replace(24, 8, from_hex("22 00 00 00 DE FF FF FF"));
  // Non-zero values stand where the tail would be, so the zeros expected below prove that it was
  // ignored and not merely empty.
  bytes.replace(34, 8, from_hex("01 10 00 00 00 20 00 83"));
  FILE* f = stream_with(bytes);
  archive_header h{};
  ASSERT_EQ(read_archive_header(h, f), 0);
  EXPECT_EQ(h.first_entry_pos, 34u);
  EXPECT_EQ(h.header_type, 0);
  EXPECT_EQ(h.archive_comment_pos, 0u);
  EXPECT_EQ(h.archive_comment_len, 0);
  EXPECT_EQ(h.gen_settings, 0);
  std::fclose(f);
}

TEST(ArchiveHeader, HeaderTypeZeroIsWrittenAsThirtyFourBytes) {
  archive_header h = header_template;
  // Writing picks the length by header_type, whereas reading goes by the first entry position; the
  // bytes written here still say 42.
  h.header_type = 0;
  FILE* f = stream_with("");
  ASSERT_EQ(write_archive_header(h, f), 0);
  EXPECT_EQ(contents(f), template_bytes.substr(0, 34));
  std::fclose(f);
}

TEST(ArchiveHeader, ShortReadsFailBelowThirtyFourBytes) {
  // Position 42 promises a long header, yet 34 and 41 bytes are enough for success: a tail cut
  // short is no error.
  struct {
    size_t size;
    int result;
  } cases[] = {{0, -1}, {33, -1}, {34, 0}, {41, 0}, {42, 0}};
  for (auto c : cases) {
    std::string bytes = template_bytes.substr(0, c.size);
    FILE* f = stream_with(bytes);
    archive_header h{};
    EXPECT_EQ(read_archive_header(h, f), c.result) << c.size << " bytes";
    // At 33 bytes the read fails, but the position, which ends at offset 28, has been decoded all
    // the same. A failed read therefore does not leave the header as it was, unlike
    // read_dir_entry.
    if (c.size >= 32) {
      EXPECT_EQ(h.first_entry_pos, 42u);
    }
    std::fclose(f);
  }
}

TEST(ArchiveHeader, WriteToReadOnlyStreamFails) {
  FILE* f = stream_with("");
  FILE* ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  // stdio refuses output on a stream opened for reading, so the error appears at the write and
  // does not wait for a flush.
  EXPECT_EQ(write_archive_header(header_template, ro), -1);
  std::fclose(ro);
  std::fclose(f);
}

TEST(DirEntry, EndOfChainEntryIsTheFiftySixBytes) {
  EXPECT_EQ(encode(end_of_chain_entry()), end_entry_bytes);
  dir_entry e = decode(end_entry_bytes);
  EXPECT_EQ(e.entry_crc, 0);
  // The position 0 marks the end: no further entry follows.
  EXPECT_EQ(e.next_entry_pos, 0u);
}

TEST(DirEntry, RoundTripKeepsEveryField) {
  // 254 letters and a NUL give 255, the largest length one byte can hold. With both names this
  // long extra_len is 520 and the entry 576 bytes.
  const std::string long_254(254, 'L');
  const std::string dir_254(254, 'd');
  struct {
    const char* label;
    std::string long_name, dir_name;
  } cases[] = {
      {"no names", "", ""},
      {"long name only", "A Long Name.text", ""},
      {"directory only", "", "sub/dir"},
      {"both", "Long File Name", "a/b/c"},
      {"longest both", long_254, dir_254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir_entry e = sample_entry(c.long_name, c.dir_name);
    FILE* f = stream_with("");
    ASSERT_EQ(write_dir_entry(e, f), 0);
    std::string bytes = contents(f);
    // 51 bytes of fixed part, then extra_len 2, time zone 1 and CRC 2, make the 56 before the
    // variable part.
    EXPECT_EQ(bytes.size(), 56u + e.extra_len);
    std::rewind(f);
    dir_entry back{};
    ASSERT_EQ(read_dir_entry(back, f), 0);
    EXPECT_EQ(back.entry_crc, 0);
    expect_same_entry(back, e);
    std::fclose(f);
  }
}

TEST(DirEntry, VariablePartWithoutNamesIsTenBytes) {
  dir_entry e = sample_entry("", "");
  EXPECT_EQ(e.extra_len, 10);
  std::string bytes = encode(e);
  ASSERT_EQ(bytes.size(), 66u);
  // At 51 stand extra_len as 0A 00 and the time zone 127 as 7F. The CRC at 54 is skipped here.
  EXPECT_EQ(bytes.substr(51, 3), from_hex("0A 00 7F"));
  // Two name lengths of 0, then host, attributes in three bytes, flags and generation number, with
  // low bytes first.
  EXPECT_EQ(bytes.substr(56), from_hex("00 00 02 01 C3 B2 A1 C3 05 04"));
}

TEST(DirEntry, FixedPartIsLittleEndianAtItsOffsets) {
  std::string bytes = encode(sample_entry("", ""));
  // Tag at 0, type 4, method 5, the two positions at 6 and 10, date 14, time 16, CRC 18, sizes at
  // 20 and 24, four single bytes from 28, and the comment position at 32.
  EXPECT_EQ(bytes.substr(0, 36), from_hex("DC A7 C4 FD 02 02 44 33 22 11 88 77 66 55 21 5A 3C 6B"
                                          "EF BE 04 03 02 01 0D 0C 0B 0A 02 01 01 07 0D F0 FE CA"));
  EXPECT_EQ(bytes.substr(36, 15), from_hex("34 12") + "abcdefgh.ijk" + std::string(1, '\0'));
}

TEST(DirEntry, ShortEntryHasFiftyOneBytesAndNoCheck) {
  dir_entry e = sample_entry("ignored long", "ignored/dir");
  // This type ends after the short name, so the names set above have no place to go and must
  // vanish from the bytes.
  e.entry_type = fmt::short_entry;
  e.extra_len = 0;
  std::string bytes = encode(e);
  ASSERT_EQ(bytes.size(), 51u);

  // Bytes after the 51 (here a variable part's worth of junk) are not read.
  dir_entry back = decode(bytes + from_hex("0A 00 05 99 88 77 05 03 61 62"));
  EXPECT_EQ(back.entry_type, 1);
  // An entry without a time zone byte gets 127. The junk has 05 in that place, so a decoder
  // reading on would be caught.
  EXPECT_EQ(back.tz_offset, 127);
  EXPECT_EQ(back.entry_crc, 0);
  EXPECT_EQ(back.extra_len, 0);
  EXPECT_EQ(back.long_name_len, 0);
  EXPECT_EQ(back.dir_name_len, 0);
  EXPECT_STREQ(back.long_name, "");
  EXPECT_STREQ(back.dir_name, "");
  EXPECT_EQ(back.gen_number, 0);
  EXPECT_STREQ(back.short_name, "abcdefgh.ijk");
}

TEST(DirEntry, FewerThanFiftyOneBytesFailAndLeaveTheEntry) {
  std::string bytes = encode(sample_entry("x", ""));
  for (size_t size : {0, 1, 50}) {
    FILE* f = stream_with(bytes.substr(0, size));
    dir_entry e{};
    e.method = 9;
    EXPECT_EQ(read_dir_entry(e, f), -1) << size;
    // The entry is not touched until 51 bytes are there, so the caller's earlier value survives.
    EXPECT_EQ(e.method, 9);
    std::fclose(f);
  }
  // Exactly the fixed part of a longer entry: the read succeeds, so success alone does not mean
  // that the whole entry was present.
  FILE* f = stream_with(bytes.substr(0, 51));
  dir_entry e{};
  EXPECT_EQ(read_dir_entry(e, f), 0);
  std::fclose(f);
}

TEST(DirEntry, EntryCheckDetectsAChangeOfAnyByteInItsRange) {
  std::string bytes = encode(sample_entry("Some Long Name", "some/dir"));
  ASSERT_EQ(decode(bytes).entry_crc, 0);
  // The names add 15 and 9 bytes to the 10, so the entry has 56 + 34 = 90 bytes. 87 of them are
  // damaged in three ways each: lowest bit, highest bit, all bits.
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The stored CRC is not part of its own range, and a changed type byte
    // makes the entry one without a check.
    if (i == 54 || i == 55 || i == 4) continue;
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ mask);
      EXPECT_NE(decode(damaged).entry_crc, 0) << "byte " << i << " mask " << int{mask};
    }
  }
}

TEST(DirEntry, NamesOnlyVariablePartDecodesLaterFieldsAsZero) {
  dir_entry e = sample_entry("", "");
  // Leaves room for the two name lengths only, so the entry ends at 58 and its CRC covers nothing
  // after that.
  e.extra_len = 2;
  std::string bytes = encode(e);
  ASSERT_EQ(bytes.size(), 58u);
  // What follows in the file (the data marker, say) must not be taken.
  dir_entry back = decode(bytes + "\x40\x29\x23\x28" + std::string(10, '\x55'));
  EXPECT_EQ(back.entry_crc, 0);
  EXPECT_EQ(back.host_system, 0);
  EXPECT_EQ(back.file_attr, 0u);
  EXPECT_EQ(back.gen_flags, 0);
  EXPECT_EQ(back.gen_number, 0);
}

TEST(DirEntry, TrailingFieldsDecodeOnlyWhenTheyStartInsideTheVariablePart) {
  // extra_len 2 + L + D + k: host_system needs k > 0, file_attr k > 2,
  // gen_flags and gen_number k > 5.
  struct {
    int k;
    uint16_t host;
    uint32_t attr;
    uint16_t flags;
  } cases[] = {{0, 0, 0, 0},          {1, 0x0102, 0, 0},        {2, 0x0102, 0, 0},
               {3, 0x0102, 0xA1B2C3, 0}, {5, 0x0102, 0xA1B2C3, 0}, {6, 0x0102, 0xA1B2C3, 0xC3},
               {8, 0x0102, 0xA1B2C3, 0xC3}};
  for (auto c : cases) {
    dir_entry e = sample_entry("ab", "c");
    std::string full = encode(e);
    // 3 and 2 are the lengths of "ab" and "c" with their NULs, and k is what remains for the
    // trailing fields.
    e.extra_len = static_cast<int16_t>(2 + 3 + 2 + c.k);
    // The rest of the full encoding follows the shortened entry, so a field that starts inside but
    // ends outside still finds its bytes: with k = 1 the host is read whole as 0x0102. The CRC
    // covers only the shortened entry and still passes.
    std::string bytes = encode(e) + full.substr(56 + e.extra_len);
    dir_entry back = decode(bytes);
    EXPECT_EQ(back.host_system, c.host) << c.k;
    EXPECT_EQ(back.file_attr, c.attr) << c.k;
    EXPECT_EQ(back.gen_flags, c.flags) << c.k;
    EXPECT_EQ(back.entry_crc, 0) << c.k;
  }
}

TEST(DirEntry, ExtraLenBeyondTheRecordReadsNothingMoreAndFailsTheCheck) {
  // 527 is the most a record can hold, as 56 + 527 = 583; 528 is the first value beyond it and
  // 32767 the largest the field can express.
  for (int16_t extra : {528, 583, 600, 32767}) {
    SCOPED_TRACE(extra);
    std::string bytes = encode(sample_entry("name", "dir"));
    // The file goes on well past the record, so it is the reader's own limit that stops it at 583
    // and not the end of the file.
    bytes.resize(1000, '\x5A');
    bytes[51] = static_cast<char>(extra & 0xFF);
    bytes[52] = static_cast<char>(extra >> 8);
    FILE* f = stream_with(bytes);
    dir_entry e{};
    ASSERT_EQ(read_dir_entry(e, f), 0);
    EXPECT_EQ(std::ftell(f), 583);
    EXPECT_NE(e.entry_crc, 0);
    EXPECT_LE(e.extra_len, 583);
    std::fclose(f);

    // Even a stored CRC that matches the whole record does not pass.
    std::string forged = bytes.substr(0, 583);
    // The CRC is taken with its own two bytes as zero, so they are cleared before the sum and
    // filled in after it.
    forged[54] = forged[55] = '\0';
    uint16_t crc = crc16_of(0, forged.data(), forged.size());
    forged[54] = static_cast<char>(crc & 0xFF);
    forged[55] = static_cast<char>(crc >> 8);
    // The length itself must fail the entry, since the CRC now agrees with the bytes.
    EXPECT_NE(decode(forged).entry_crc, 0);
  }
}

TEST(DirEntry, NegativeExtraLenDecodesNoVariablePartAndFailsTheCheck) {
  std::string bytes = encode(sample_entry("name", "dir"));
  // FF FF is -1 as a signed 16-bit number. The name bytes are still there after it and must not be
  // decoded.
  bytes[51] = '\xFF';
  bytes[52] = '\xFF';
  dir_entry e = decode(bytes);
  EXPECT_EQ(e.extra_len, -1);
  EXPECT_EQ(e.long_name_len, 0);
  EXPECT_EQ(e.dir_name_len, 0);
  EXPECT_EQ(e.gen_number, 0);
  EXPECT_NE(e.entry_crc, 0);
}

TEST(DirEntry, DamagedNamesComeOutTerminated) {
  // Lengths of 255 whose bytes hold no NUL, and a short name of 13 letters.
  std::string bytes = encode(end_of_chain_entry());
  bytes.replace(38, 13, std::string(13, 'S'));
  // 520 is 2 + 255 + 255 + 8, the room for both names at full length; it is stored as 08 02.
  bytes[51] = static_cast<char>(520 & 0xFF);
  bytes[52] = static_cast<char>(520 >> 8);
  bytes.resize(583, 'n');
  bytes[56] = '\xFF';
  bytes[57] = '\xFF';
  dir_entry e = decode(bytes);
  EXPECT_EQ(std::strlen(e.short_name), 12u);
  // All 255 bytes are kept and the NUL comes after them, so the field needs 256 bytes.
  EXPECT_EQ(std::strlen(e.long_name), 255u);
  EXPECT_EQ(std::strlen(e.dir_name), 255u);
}

TEST(DirEntry, WriterRefusesAnExtraLenTheRecordCannotHold) {
  for (int16_t extra : {-1, 528, 1000}) {
    dir_entry e = sample_entry("", "");
    e.extra_len = extra;
    FILE* f = stream_with("");
    EXPECT_EQ(write_dir_entry(e, f), -1) << extra;
    // The refusal comes before any output, so no partial entry is left in the file.
    EXPECT_EQ(contents(f), "");
    std::fclose(f);
  }
  dir_entry e = sample_entry("", "");
  // The largest length allowed fills the record exactly: 56 + 527 = 583.
  e.extra_len = 527;
  EXPECT_EQ(encode(e).size(), 583u);
}

TEST(DirEntry, WriteToReadOnlyStreamFails) {
  FILE* ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(write_dir_entry(sample_entry("", ""), ro), -1);
  std::fclose(ro);
}

TEST(DateTime, LaterDateDecidesBeforeTime) {
  // The result is the sign of the first date and time against the second. Time counts only when
  // the dates are equal. As a signed number 0x8021 would be negative and sort before 0x7FFF.
  struct {
    uint16_t d1, t1, d2, t2;
    int result;
  } cases[] = {
      {0x5A21, 0x6000, 0x5A21, 0x5000, 1},   // same date, later time
      {0x5A21, 0x5000, 0x5A21, 0x6000, -1},  // same date, earlier time
      {0x5A22, 0x0000, 0x5A21, 0xBF7D, 1},   // later date, earlier time
      {0x5A20, 0xBF7D, 0x5A21, 0x0000, -1},
      {0x5A21, 0x6000, 0x5A21, 0x6000, 0},
      {0x8021, 0x0000, 0x7FFF, 0x0000, 1},   // compared unsigned
  };
  for (auto c : cases)
    EXPECT_EQ(cmp_date_time(c.d1, c.t1, c.d2, c.t2), c.result) << std::hex << c.d1 << " " << c.t1;
}

// compression_factor: the percentage saved, as the listing and the add
// command print it.
TEST(CompressionFactor, KnownAnswers) {
  // 100000 and 50000 become 97 and 48, which saves 49 of 97, or 50.5%, rounded to 51. 32001 and
  // 16000 become 31 and 15 and give 52, while 32000 is not scaled and gives an exact 50. An
  // original size of 0 gives 0, as there is nothing to divide by.
  struct {
    uint32_t orig, packed;
    uint16_t factor;
  } cases[] = {
      {100, 53, 47},
      {1000, 335, 67},  // 66.5 rounds up
      {1000, 336, 66},
      {0, 5, 0},  // an empty file
      {0, 0, 0},
      {10, 10, 0},
      {1, 0, 100},
      // Sizes above 32000 are scaled down by 1024 first, coarsely.
      {32000, 16000, 50},
      {100000, 50000, 51},
      {32001, 16000, 52},
      {0xFFFFFFFFu, 0, 100},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compression_factor(c.orig, c.packed), c.factor) << c.orig << " " << c.packed;
  }
}

TEST(CompressionFactor, StoredLargerThanOriginalIsZero) {
  // Without the guard the subtraction wraps and gives a meaningless figure.
  EXPECT_EQ(compression_factor(100, 101), 0);
  // The sizes are unsigned: 100 - 101 would be 4294967295, so a packed size above the original has
  // to be caught before subtracting.
  EXPECT_EQ(compression_factor(1, 0xFFFFFFFFu), 0);
  EXPECT_EQ(compression_factor(40000, 50000), 0);
  EXPECT_EQ(compression_factor(5, 7), 0);
}
