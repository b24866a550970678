// The single-file export: a 35-byte header, then the entry's comment, then
// its stored data exactly as in the archive.  Extract (xz) writes it and add
// (az) reads it back in; this is the one codec of its header.
#pragma once

#include <cstdint>

#include "archive/records.h"
#include "codecs/crc16.h"
#include "host/files.h"

struct export_header {
  uint8_t method;
  uint16_t mod_date;
  uint16_t mod_time;
  uint16_t data_crc;
  uint32_t orig_size;
  uint32_t packed_size;
  uint8_t need_major;
  uint8_t need_minor;
  uint16_t comment_len;
  char short_name[13];  // NUL-terminated, zeros after
};

// The header of e's export.
export_header export_header_of(const dir_entry& e);

// The 35 bytes of h (fmt::export_header_size).
void encode_export_header(const export_header& h, uint8_t* out);
// Decodes 35 bytes into h; false, h unspecified, when they are no export
// header: a wrong tag or kind, or a short name without its NUL.
bool decode_export_header(const uint8_t* bytes, export_header& h);

// Reads the header at the start of in; false when in holds fewer than 35
// bytes or they are no export header.
bool read_export_header(stream in, export_header& h);
// Writes the header of e's export at out's position; false on a short write.
bool write_export_header(stream out, const dir_entry& e);

// Copies the export's packed data (behind its header and comment) from in
// to out, folding it into crc.  The result of copy_with_crc, or
// copy_short_read when in cannot seek there.
int copy_export_data(stream in, stream out, const export_header& h, crc16& crc);
// Copies the export's comment to out at its current position and points e
// at it.  The result of copy_with_crc, or copy_short_read when a position
// cannot be had.
int copy_export_comment(stream in, stream out, dir_entry& e, const export_header& h);
