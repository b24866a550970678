// The archive's two record kinds in memory, and their byte-exact codec.
// None of these report a message; archive/entry_io.h wraps them in forms
// that do.
#pragma once

#include <cstdint>

#include "host/files.h"

// Little-endian loads and stores at any alignment: records are decoded field
// by field through these, never by copying a struct over the bytes.
inline uint16_t load_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

struct archive_header {
  char header_text[20];
  uint32_t header_tag;
  uint32_t first_entry_pos;
  uint32_t first_entry_check;
  uint8_t archive_major;
  uint8_t archive_minor;
  uint8_t header_type;
  uint32_t archive_comment_pos;
  uint16_t archive_comment_len;
  uint16_t gen_settings;
};

struct dir_entry {
  uint32_t entry_tag;
  uint8_t entry_type;
  uint8_t method;
  uint32_t next_entry_pos;
  uint32_t data_pos;
  uint16_t mod_date;
  uint16_t mod_time;
  uint16_t data_crc;
  uint32_t orig_size;
  uint32_t packed_size;
  uint8_t need_major;
  uint8_t need_minor;
  uint8_t deleted_flag;
  uint8_t structure_flag;
  uint32_t comment_pos;
  uint16_t comment_len;
  char short_name[13];
  int16_t extra_len;
  uint8_t tz_offset;
  // After reading: computed minus stored CRC, 0 when the entry is intact.
  uint16_t entry_crc;
  uint8_t long_name_len;  // including the NUL; 0 = none
  uint8_t dir_name_len;   // including the NUL; 0 = none
  char long_name[256];
  char dir_name[256];
  uint16_t host_system;
  uint32_t file_attr;  // low 24 bits
  uint16_t gen_flags;  // low 8 bits
  uint16_t gen_number;
};

// The header of a new archive.
extern const archive_header header_template;

// Fills h from up to 42 bytes; -1 when fewer than 34 could be read (h is
// filled from what was read either way).
int read_archive_header(archive_header& h, stream s);
// 42 bytes when header_type > 0, else the 34 of the short form; 0 or -1.
int write_archive_header(const archive_header& h, stream s);

// The same without a stream: out holds at least 42 bytes; returns the count
// write_archive_header writes.  decode reads 42 bytes (missing ones as 0).
unsigned encode_archive_header(const archive_header& h, uint8_t* out);
void decode_archive_header(archive_header& h, const uint8_t* bytes);

// -1 (and e unchanged) when fewer than 51 bytes could be read.  Leaves the
// stream wherever the read stopped: callers seek afterwards.  The names and
// short_name always come out NUL-terminated.  An extra_len that is negative
// or reaches past the 583-byte record (above 527) marks a damaged entry:
// entry_crc comes out non-zero and nothing past the record is read.
int read_dir_entry(dir_entry& e, stream s);
// Encodes 56 + extra_len bytes (type 2) or 51 + extra_len (any other type;
// readers set extra_len 0 there); 0 or -1.  An extra_len that is negative or
// would make the record longer than 583 bytes writes nothing and gives -1.
int write_dir_entry(const dir_entry& e, stream s);

// The encoded form of e into out (at least fmt::entry_buffer_size bytes):
// the bytes write_dir_entry writes.  Returns their count, or 0 when extra_len
// is out of range as above.
unsigned encode_dir_entry(const dir_entry& e, uint8_t* out);
// Decodes a record buffer of fmt::entry_buffer_size bytes (bytes that were
// not read must be 0) as read_dir_entry does.
void decode_dir_entry(dir_entry& e, const uint8_t* record);
// The end-of-chain entry in memory: every field 0 but the tag and type 2.
dir_entry end_of_chain_entry();

// 1 when (date1, time1) is later, -1 when earlier, 0 when equal.
int cmp_date_time(uint16_t date1, uint16_t time1, uint16_t date2, uint16_t time2);

// The space saved as a percentage of orig; 0 when packed exceeds orig.
// Takes the 64-bit totals of a listing as well as one entry's sizes.
uint16_t compression_factor(uint64_t orig, uint64_t packed);
