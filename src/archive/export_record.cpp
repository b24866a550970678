/*
 * Converts between an entry's fields and the byte form of the export header, and copies the
 * comment and packed data that follow it. Writing goes from export_header_of through
 * encode_export_header to the stream; reading runs back through decode_export_header. Both copy
 * functions seek in to an absolute offset taken from the decoded header, so read_export_header
 * must have succeeded first, but they may then run in either order. Their output lands wherever
 * out stands, so the order of calls sets the layout there.
 */
#include "archive/export_record.h"

#include <cstring>

#include "archive/block_copy.h"
#include "archive/format.h"

export_header export_header_of(const dir_entry& e) {
  export_header h{};
  h.method = e.method;
  h.mod_date = e.mod_date;
  h.mod_time = e.mod_time;
  h.data_crc = e.data_crc;
  h.orig_size = e.orig_size;
  h.packed_size = e.packed_size;
  h.need_major = e.need_major;
  h.need_minor = e.need_minor;
  h.comment_len = e.comment_len;
  // h starts zeroed and the array's last byte is never copied, so the name stays terminated with
  // zeros behind it.
  std::memcpy(h.short_name, e.short_name, strnlen(e.short_name, sizeof e.short_name - 1));
  return h;
}

void encode_export_header(const export_header& h, uint8_t* out) {
  std::memset(out, 0, fmt::export_header_size);
  store_le16(out + fmt::x_tag, fmt::export_tag);
  out[fmt::x_kind] = fmt::export_kind;
  out[fmt::x_method] = h.method;
  store_le16(out + fmt::x_mod_date, h.mod_date);
  store_le16(out + fmt::x_mod_time, h.mod_time);
  store_le16(out + fmt::x_data_crc, h.data_crc);
  store_le32(out + fmt::x_orig_size, h.orig_size);
  store_le32(out + fmt::x_packed_size, h.packed_size);
  out[fmt::x_need_major] = h.need_major;
  out[fmt::x_need_minor] = h.need_minor;
  store_le16(out + fmt::x_comment_len, h.comment_len);
  std::memcpy(out + fmt::x_short_name, h.short_name, fmt::short_name_size);
}

bool decode_export_header(const uint8_t* b, export_header& h) {
  // All checks come before the first store, and finding a NUL within the 13 name bytes lets
  // short_name be used as a C string afterwards.
  if (load_le16(b + fmt::x_tag) != fmt::export_tag || b[fmt::x_kind] != fmt::export_kind ||
      !std::memchr(b + fmt::x_short_name, 0, fmt::short_name_size)) {
    return false;
  }
  h.method = b[fmt::x_method];
  h.mod_date = load_le16(b + fmt::x_mod_date);
  h.mod_time = load_le16(b + fmt::x_mod_time);
  h.data_crc = load_le16(b + fmt::x_data_crc);
  h.orig_size = load_le32(b + fmt::x_orig_size);
  h.packed_size = load_le32(b + fmt::x_packed_size);
  h.need_major = b[fmt::x_need_major];
  h.need_minor = b[fmt::x_need_minor];
  h.comment_len = load_le16(b + fmt::x_comment_len);
  std::memcpy(h.short_name, b + fmt::x_short_name, fmt::short_name_size);
  return true;
}

bool read_export_header(stream in, export_header& h) {
  uint8_t b[fmt::export_header_size];
  // The size test must come first: after a short read the end of b is uninitialized and must not
  // be decoded.
  return read_block(in, b, sizeof b) == sizeof b && decode_export_header(b, h);
}

bool write_export_header(stream out, const dir_entry& e) {
  uint8_t b[fmt::export_header_size];
  encode_export_header(export_header_of(e), b);
  return write_block(out, b, sizeof b) == sizeof b;
}

int copy_export_data(stream in, stream out, const export_header& h, crc16& crc) {
  // With a comment of 100 bytes the data starts at 35 + 100 = 135.
  if (seek_file(in, fmt::export_header_size + h.comment_len, 0) != 0) return copy_short_read;
  return copy_with_crc(in, out, h.packed_size, &crc);
}

int copy_export_comment(stream in, stream out, dir_entry& e, const export_header& h) {
  // The position is taken before the copy moves out. e is changed before the copy too, so after a
  // failed copy it already refers to a comment that may be incomplete.
  int64_t at = tell_file(out);
  if (at < 0 || seek_file(in, fmt::export_header_size, 0) != 0) return copy_short_read;
  e.comment_pos = static_cast<uint32_t>(at);
  e.comment_len = h.comment_len;
  return copy_with_crc(in, out, h.comment_len, nullptr);
}
