// The record codec.  Every field is loaded from or stored into a byte buffer
// at the offsets of archive/format.h; the in-memory structs never touch the
// disk directly, so their layout and the host's byte order do not matter.
//
// Entries are read into a fixed 583-byte record buffer that starts zeroed, so
// a short read decodes zeros where bytes are missing, and every offset the
// decoder computes (at most 58 + 255 + 255 + 8) stays inside the buffer.

#include "archive/records.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "codecs/crc16.h"

const archive_header header_template = {
    {'Q', 'O', 'B', ' ', '2', '.', '1', '0', ' ', 'A', 'r', 'c', 'h', 'i', 'v', 'e', '.', 0x1A, 0, 0},
    fmt::tag,
    fmt::header_size,
    static_cast<uint32_t>(-static_cast<int32_t>(fmt::header_size)),
    2,
    0,
    1,
    0,
    0,
    3,
};

void decode_archive_header(archive_header& h, const uint8_t* b) {
  std::memcpy(h.header_text, b + fmt::h_text, fmt::header_text_size);
  h.header_tag = load_le32(b + fmt::h_tag);
  h.first_entry_pos = load_le32(b + fmt::h_first_entry_pos);
  h.first_entry_check = load_le32(b + fmt::h_first_entry_check);
  h.archive_major = b[fmt::h_major];
  h.archive_minor = b[fmt::h_minor];
  h.header_type = 0;
  h.archive_comment_pos = 0;
  h.archive_comment_len = 0;
  h.gen_settings = 0;
  // The short form is known by its first entry position, not by header_type.
  if (h.first_entry_pos != fmt::short_header_size) {
    h.header_type = b[fmt::h_type];
    h.archive_comment_pos = load_le32(b + fmt::h_comment_pos);
    h.archive_comment_len = load_le16(b + fmt::h_comment_len);
    h.gen_settings = b[fmt::h_gen_settings];
  }
}

int read_archive_header(archive_header& h, stream s) {
  uint8_t b[fmt::header_size] = {};
  size_t got = read_block(s, b, sizeof b);
  decode_archive_header(h, b);
  return got < fmt::short_header_size ? -1 : 0;
}

unsigned encode_archive_header(const archive_header& h, uint8_t* b) {
  std::memcpy(b + fmt::h_text, h.header_text, fmt::header_text_size);
  store_le32(b + fmt::h_tag, h.header_tag);
  store_le32(b + fmt::h_first_entry_pos, h.first_entry_pos);
  store_le32(b + fmt::h_first_entry_check, h.first_entry_check);
  b[fmt::h_major] = h.archive_major;
  b[fmt::h_minor] = h.archive_minor;
  b[fmt::h_type] = h.header_type;
  store_le32(b + fmt::h_comment_pos, h.archive_comment_pos);
  store_le16(b + fmt::h_comment_len, h.archive_comment_len);
  b[fmt::h_gen_settings] = static_cast<uint8_t>(h.gen_settings);
  return h.header_type > 0 ? fmt::header_size : fmt::short_header_size;
}

int write_archive_header(const archive_header& h, stream s) {
  uint8_t b[fmt::header_size];
  size_t n = encode_archive_header(h, b);
  return write_block(s, b, n) == n ? 0 : -1;
}

namespace {

// Copies a stored name of len bytes (its NUL included) and terminates it
// whatever the stored bytes hold; len is at most 255, the array holds 256.
void decode_name(char* out, const uint8_t* in, unsigned len) {
  std::memset(out, 0, fmt::name_size);
  std::memcpy(out, in, len);
}

}  // namespace

void decode_dir_entry(dir_entry& e, const uint8_t* record) {
  uint8_t b[fmt::entry_buffer_size];
  std::memcpy(b, record, sizeof b);

  e.entry_tag = load_le32(b + fmt::e_tag);
  e.entry_type = b[fmt::e_type];
  e.method = b[fmt::e_method];
  e.next_entry_pos = load_le32(b + fmt::e_next_entry_pos);
  e.data_pos = load_le32(b + fmt::e_data_pos);
  e.mod_date = load_le16(b + fmt::e_mod_date);
  e.mod_time = load_le16(b + fmt::e_mod_time);
  e.data_crc = load_le16(b + fmt::e_data_crc);
  e.orig_size = load_le32(b + fmt::e_orig_size);
  e.packed_size = load_le32(b + fmt::e_packed_size);
  e.need_major = b[fmt::e_need_major];
  e.need_minor = b[fmt::e_need_minor];
  e.deleted_flag = b[fmt::e_deleted_flag];
  e.structure_flag = b[fmt::e_structure_flag];
  e.comment_pos = load_le32(b + fmt::e_comment_pos);
  e.comment_len = load_le16(b + fmt::e_comment_len);
  std::memcpy(e.short_name, b + fmt::e_short_name, fmt::short_name_size);
  e.short_name[fmt::short_name_size - 1] = '\0';

  e.extra_len = 0;
  e.tz_offset = fmt::new_tz_offset;
  e.entry_crc = 0;
  e.long_name_len = 0;
  e.dir_name_len = 0;
  std::memset(e.long_name, 0, sizeof e.long_name);
  std::memset(e.dir_name, 0, sizeof e.dir_name);
  e.host_system = 0;
  e.file_attr = 0;
  e.gen_flags = 0;
  e.gen_number = 0;
  if (e.entry_type != fmt::long_entry) return;

  int extra = static_cast<int16_t>(load_le16(b + fmt::e_extra_len));
  extra = std::min(extra, static_cast<int>(fmt::entry_buffer_size));
  e.extra_len = static_cast<int16_t>(extra);
  e.tz_offset = b[fmt::e_tz_offset];
  if (extra > 0) e.long_name_len = b[fmt::e_variable];
  if (extra > 1) e.dir_name_len = b[fmt::e_variable + 1];
  const unsigned l = e.long_name_len;
  const unsigned d = e.dir_name_len;
  decode_name(e.long_name, b + fmt::e_names, l);
  decode_name(e.dir_name, b + fmt::e_names + l, d);
  // A trailing field is decoded only when its first byte lies inside the
  // variable part; older writers stopped after the names.
  const int ld = static_cast<int>(l + d);
  const uint8_t* tail = b + fmt::e_names + l + d;
  if (ld + 2 < extra) e.host_system = load_le16(tail + fmt::v_host_system);
  if (ld + 4 < extra) {
    const uint8_t* a = tail + fmt::v_file_attr;
    e.file_attr = uint32_t{a[0]} | uint32_t{a[1]} << 8 | uint32_t{a[2]} << 16;
  }
  if (ld + 7 < extra) {
    e.gen_flags = tail[fmt::v_gen_flags];
    e.gen_number = load_le16(tail + fmt::v_gen_number);
  }

  const uint16_t stored = load_le16(b + fmt::e_entry_crc);
  b[fmt::e_entry_crc] = 0;
  b[fmt::e_entry_crc + 1] = 0;
  const int checked = static_cast<int>(fmt::long_entry_size) + extra;
  if (extra >= 0 && checked <= static_cast<int>(fmt::entry_buffer_size)) {
    e.entry_crc = static_cast<uint16_t>(crc16_of(0, b, static_cast<size_t>(checked)) - stored);
  } else {
    // The stored length cannot be right: the range it names reaches outside
    // the record.  Check the whole record so the value still depends on the
    // bytes, and never let such an entry pass as intact.
    uint16_t diff = static_cast<uint16_t>(crc16_of(0, b, sizeof b) - stored);
    e.entry_crc = diff != 0 ? diff : 1;
  }
}

int read_dir_entry(dir_entry& e, stream s) {
  uint8_t b[fmt::entry_buffer_size] = {};
  if (read_block(s, b, sizeof b) < fmt::short_entry_size) return -1;
  decode_dir_entry(e, b);
  return 0;
}

unsigned encode_dir_entry(const dir_entry& e, uint8_t* b) {
  const bool long_form = e.entry_type == fmt::long_entry;
  const int base = long_form ? fmt::long_entry_size : fmt::short_entry_size;
  const int length = base + e.extra_len;
  if (e.extra_len < 0 || length > static_cast<int>(fmt::entry_buffer_size)) return 0;

  std::memset(b, 0, fmt::entry_buffer_size);
  store_le32(b + fmt::e_tag, e.entry_tag);
  b[fmt::e_type] = e.entry_type;
  b[fmt::e_method] = e.method;
  store_le32(b + fmt::e_next_entry_pos, e.next_entry_pos);
  store_le32(b + fmt::e_data_pos, e.data_pos);
  store_le16(b + fmt::e_mod_date, e.mod_date);
  store_le16(b + fmt::e_mod_time, e.mod_time);
  store_le16(b + fmt::e_data_crc, e.data_crc);
  store_le32(b + fmt::e_orig_size, e.orig_size);
  store_le32(b + fmt::e_packed_size, e.packed_size);
  b[fmt::e_need_major] = e.need_major;
  b[fmt::e_need_minor] = e.need_minor;
  b[fmt::e_deleted_flag] = e.deleted_flag;
  b[fmt::e_structure_flag] = e.structure_flag;
  store_le32(b + fmt::e_comment_pos, e.comment_pos);
  store_le16(b + fmt::e_comment_len, e.comment_len);
  std::memcpy(b + fmt::e_short_name, e.short_name, fmt::short_name_size);
  b[fmt::e_tz_offset] = fmt::new_tz_offset;

  if (long_form) {
    b[fmt::e_tz_offset] = e.tz_offset;
    // The in-memory names hold 256 bytes; a stored length can name 255.
    const unsigned l = e.long_name_len;
    const unsigned d = e.dir_name_len;
    b[fmt::e_variable] = e.long_name_len;
    b[fmt::e_variable + 1] = e.dir_name_len;
    std::memcpy(b + fmt::e_names, e.long_name, l);
    std::memcpy(b + fmt::e_names + l, e.dir_name, d);
    uint8_t* tail = b + fmt::e_names + l + d;
    store_le16(tail + fmt::v_host_system, e.host_system);
    tail[fmt::v_file_attr] = static_cast<uint8_t>(e.file_attr);
    tail[fmt::v_file_attr + 1] = static_cast<uint8_t>(e.file_attr >> 8);
    tail[fmt::v_file_attr + 2] = static_cast<uint8_t>(e.file_attr >> 16);
    tail[fmt::v_gen_flags] = static_cast<uint8_t>(e.gen_flags);
    store_le16(tail + fmt::v_gen_number, e.gen_number);
  }

  // extra_len is taken as given, not recomputed from the names.
  store_le16(b + fmt::e_extra_len, static_cast<uint16_t>(e.extra_len));
  // Bytes 54 and 55 are still 0 here, as the check requires; for a short
  // entry they lie outside the encoded length and the CRC is not written.
  store_le16(b + fmt::e_entry_crc, crc16_of(0, b, static_cast<size_t>(length)));
  return static_cast<unsigned>(length);
}

int write_dir_entry(const dir_entry& e, stream s) {
  uint8_t b[fmt::entry_buffer_size];
  unsigned n = encode_dir_entry(e, b);
  if (n == 0) return -1;
  return write_block(s, b, n) == n ? 0 : -1;
}

dir_entry end_of_chain_entry() {
  dir_entry e{};
  e.entry_tag = fmt::tag;
  e.entry_type = fmt::long_entry;
  return e;
}

int cmp_date_time(uint16_t date1, uint16_t time1, uint16_t date2, uint16_t time2) {
  if (date1 != date2) return date1 > date2 ? 1 : -1;
  if (time1 != time2) return time1 > time2 ? 1 : -1;
  return 0;
}

uint16_t compression_factor(uint64_t orig, uint64_t packed) {
  while (orig > 32000) {
    orig >>= 10;
    packed >>= 10;
  }
  // A stored size above the original would wrap the subtraction below.
  if (orig == 0 || packed > orig) return 0;
  uint64_t q = ((orig - packed) * 1000) / orig;
  return static_cast<uint16_t>((q + 5) / 10);
}
