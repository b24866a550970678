// Building test archives byte by byte, and damaging them.
//
// build_archive lays a list of entries out exactly as the add command writes
// a new archive: the 42-byte header (34 in the short form), then for each
// entry its dir_entry, the 5-byte data marker, the stored data and the
// entry's comment text; then the end-of-chain entry; then the archive
// comment, where the comment command appends it.  Each entry's
// next_entry_pos is the position right behind its data and comment.
//
// Every field can be given; what is not given gets the value the add command
// would write.  The stored bytes are taken as given: pass the output of the
// LZW or LZH encoder for methods 1 and 2 (support/entry_data.h), or plain
// bytes for method 0.
//
//   auto a = build_archive({.entries = {{.name = "a.txt", .data = "hello"}}});
//   write_file(dir / "t.qob", a.bytes);
//   patch_entry(a, 0, [](dir_entry& e) { e.comment_len = 0xFFFF; });
//   loop_chain(a, 1, 0);  // entry 1 leads back to entry 0
//   patch_entry(a, 0, [&](dir_entry& e) { e.data_pos = a.bytes.size() + 100; });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/records.h"

namespace qobtest {

constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

struct test_entry {
  std::string name;       // short_name, at most 12 characters
  std::string long_name;  // empty: none (long_name_len 0)
  std::string dir_name;   // empty: none (dir_name_len 0)
  std::string data;       // the stored bytes, exactly as they go in

  // The file before storing.  When given, orig_size and data_crc default to
  // its size and CRC; otherwise to those of data (right for method 0).
  std::optional<std::string> original;

  uint8_t method = 0;
  uint16_t mod_date = dos_date(2020, 1, 2);
  uint16_t mod_time = dos_time(3, 4, 6);
  std::optional<uint16_t> data_crc;
  std::optional<uint32_t> orig_size;
  std::optional<uint32_t> packed_size;  // default: data.size()
  std::optional<uint8_t> need_major;    // default: 2 for method 2, else 1
  std::optional<uint8_t> need_minor;    // default: 1 for method 2, else 0
  uint8_t deleted_flag = 0;
  uint8_t structure_flag = 0;
  std::string comment;  // empty: none; stored behind the data
  uint8_t entry_type = 2;               // 1: short entry, no names, no check
  std::optional<int16_t> extra_len;     // default: 10 + L + D (0 for type 1)
  uint8_t tz_offset = 127;
  uint16_t host_system = 0;
  uint32_t file_attr = 0;
  uint16_t gen_flags = 0xC0;
  uint16_t gen_number = 1;
};

struct test_archive {
  std::vector<test_entry> entries;
  std::string comment;        // the archive comment; empty: none
  bool short_header = false;  // the 34-byte form, first entry at 34; no comment
  uint16_t gen_settings = 3;
  uint8_t archive_major = 2;
  uint8_t archive_minor = 0;
};

struct built_archive {
  std::string bytes;
  // Where each entry's pieces went, in entry order.
  std::vector<uint32_t> entry_pos;
  std::vector<uint32_t> data_pos;
  std::vector<uint32_t> comment_pos;  // 0 for entries without a comment
  uint32_t end_pos = 0;               // the end-of-chain entry
  uint32_t archive_comment_pos = 0;   // 0 without an archive comment
};

// Throws std::invalid_argument for what cannot be encoded (names too long,
// an extra_len outside the record, a comment with the short header).
built_archive build_archive(const test_archive& archive);

// The dir_entry written for e, with next_entry_pos, data_pos and comment_pos
// 0 (build_archive fills them in).
dir_entry make_entry(const test_entry& e);

// Writes bytes to path, replacing the file.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Damage.  patch_entry decodes the entry at index i (end_index: the end-of-
// chain entry), lets change alter it and encodes it back in place.  With
// fix_crc the entry check is recomputed, so only the change is wrong;
// without it the old stored CRC stays, so the entry check fails too.  An
// entry that grows overwrites the bytes behind it.
constexpr int end_index = -1;
void patch_entry(built_archive& a, int i, const std::function<void(dir_entry&)>& change,
                 bool fix_crc = true);
// Decodes the header, lets change alter it, encodes it back in place.
void patch_header(built_archive& a, const std::function<void(archive_header&)>& change);

// Raw byte edits anywhere, little-endian.
void put_u8(std::string& bytes, uint32_t at, uint8_t value);
void put_u16(std::string& bytes, uint32_t at, uint16_t value);
void put_u32(std::string& bytes, uint32_t at, uint32_t value);

// Common damage.
// Flips the bits of entry i's tag (the entry check is kept right).
void break_entry_tag(built_archive& a, int i);
// Flips the bits of entry i's stored CRC, so its entry check fails.
void break_entry_crc(built_archive& a, int i);
// A header tag other than 0xFDC4A7DC.
void break_header_tag(built_archive& a);
// Entry i's next_entry_pos leads back to entry j (i == j: to itself).
void loop_chain(built_archive& a, int i, int j);
// Cuts the archive to its first size bytes.
void truncate_archive(built_archive& a, size_t size);

}  // namespace qobtest
