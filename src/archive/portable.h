// The archive's two record kinds in memory, and their byte-exact codec.
// None of these report a message; archive/access.h wraps them in forms that do.
#pragma once

#include <cstdint>

#include "archive/streams.h"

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

// -1 (and e unchanged) when fewer than 51 bytes could be read.  Leaves the
// stream wherever the read stopped: callers seek afterwards.
int read_dir_entry(dir_entry& e, stream s);
// Encodes 56 + extra_len bytes (type 2) or 51 (type 1); 0 or -1.
int write_dir_entry(const dir_entry& e, stream s);

// 1 when (date1, time1) is later, -1 when earlier, 0 when equal.
int cmp_date_time(uint16_t date1, uint16_t time1, uint16_t date2, uint16_t time2);
