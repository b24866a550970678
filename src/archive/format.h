// Every offset, size, tag and method number of the archive format, shared by
// reader and writer.  All integers little-endian, records byte-packed;
// positions and sizes unsigned 32-bit.
//
//   archive   = header entry* end-entry        (linked, not necessarily in
//                                              file order)
//   header    = text[20] tag first-entry-pos first-entry-check major minor
//               [type comment-pos comment-len gen-settings]   (42 bytes; the
//                                              first 34 alone when
//                                              first-entry-pos is 34)
//   entry     = fixed-part[51]                 (type 1)
//             | fixed-part[51] extra-len tz entry-crc variable-part
//                                              (type 2, 56 + extra-len)
//   variable-part = L D long-name[L] dir-name[D] host[2] attr[3] gen-flags
//                   gen-number[2]              (extra-len = 10 + L + D)
//   end-entry = a type-2 entry with next-entry-pos 0
// As written, each entry is followed by data_marker and its stored data at
// data_pos, then its comment text; comments may also sit anywhere else.
#pragma once

#include <cstdint>

namespace fmt {

constexpr uint32_t tag = 0xFDC4A7DCu;  // header_tag and entry_tag

// archive_header
constexpr unsigned header_size = 42;
constexpr unsigned short_header_size = 34;  // first_entry_pos 34 marks it
constexpr unsigned header_text_size = 20;
constexpr unsigned h_text = 0;
constexpr unsigned h_tag = 20;
constexpr unsigned h_first_entry_pos = 24;
constexpr unsigned h_first_entry_check = 28;
constexpr unsigned h_major = 32;
constexpr unsigned h_minor = 33;
constexpr unsigned h_type = 34;
constexpr unsigned h_comment_pos = 35;
constexpr unsigned h_comment_len = 39;
constexpr unsigned h_gen_settings = 41;

// dir_entry, fixed part
constexpr unsigned e_tag = 0;
constexpr unsigned e_type = 4;
constexpr unsigned e_method = 5;
constexpr unsigned e_next_entry_pos = 6;
constexpr unsigned e_data_pos = 10;
constexpr unsigned e_mod_date = 14;
constexpr unsigned e_mod_time = 16;
constexpr unsigned e_data_crc = 18;
constexpr unsigned e_orig_size = 20;
constexpr unsigned e_packed_size = 24;
constexpr unsigned e_need_major = 28;
constexpr unsigned e_need_minor = 29;
constexpr unsigned e_deleted_flag = 30;
constexpr unsigned e_structure_flag = 31;
constexpr unsigned e_comment_pos = 32;
constexpr unsigned e_comment_len = 36;
constexpr unsigned e_short_name = 38;
constexpr unsigned short_name_size = 13;
constexpr unsigned e_extra_len = 51;
constexpr unsigned e_tz_offset = 53;
constexpr unsigned e_entry_crc = 54;
constexpr unsigned e_variable = 56;  // long_name_len, dir_name_len, names, ...
constexpr unsigned e_names = 58;     // long_name (L bytes), then dir_name (D)

// The variable part's fields after the names, relative to 58 + L + D.
constexpr unsigned v_host_system = 0;  // 2 bytes
constexpr unsigned v_file_attr = 2;    // 3 bytes
constexpr unsigned v_gen_flags = 5;    // 1 byte
constexpr unsigned v_gen_number = 6;   // 2 bytes
constexpr unsigned v_fixed_size = 8;   // extra_len = 2 + L + D + 8 as written

constexpr unsigned short_entry_size = 51;  // entry_type 1
constexpr unsigned long_entry_size = 56;   // entry_type 2, before the variable part
constexpr unsigned entry_buffer_size = 583;
constexpr unsigned name_size = 256;        // long_name and dir_name in memory

constexpr uint8_t short_entry = 1;
constexpr uint8_t long_entry = 2;

// Storage methods.
constexpr uint8_t method_stored = 0;
constexpr uint8_t method_lzw = 1;
constexpr uint8_t method_lzh = 2;

// The five bytes between an entry and its data: "@)#(" and a NUL.
constexpr uint8_t data_marker[5] = {0x40, 0x29, 0x23, 0x28, 0x00};

// Generation marks, in gen_flags and gen_settings.
constexpr uint16_t gen_enabled_flag = 0x80;
constexpr uint16_t newest_flag = 0x40;
constexpr uint16_t gen_limit_mask = 0x0F;

constexpr uint8_t new_tz_offset = 127;

// The single-file export: this header, then the entry's comment, then its
// stored data exactly as in the archive.
constexpr unsigned export_header_size = 35;
constexpr uint16_t export_tag = 0x07FE;
constexpr uint8_t export_kind = 1;
constexpr unsigned x_tag = 0;
constexpr unsigned x_kind = 2;
constexpr unsigned x_method = 3;
constexpr unsigned x_mod_date = 4;
constexpr unsigned x_mod_time = 6;
constexpr unsigned x_data_crc = 8;
constexpr unsigned x_orig_size = 10;
constexpr unsigned x_packed_size = 14;
constexpr unsigned x_need_major = 18;
constexpr unsigned x_need_minor = 19;
constexpr unsigned x_comment_len = 20;
constexpr unsigned x_short_name = 22;  // 13 bytes, NUL-terminated, zeros after

}  // namespace fmt
