/*
 * Builds archive images in memory as a byte string, then damages them in place. build_archive
 * turns each test_entry into a dir_entry through make_entry, appends the encoded record with its
 * data and comment, and notes in built_archive where each piece landed. The patching functions
 * find their target through those noted positions, decode the record, let the caller change it and
 * write it back. Later edits do not update the positions, so they keep describing the layout as it
 * was first built.
 */
#include "support/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "archive/format.h"
#include "codecs/crc16.h"

namespace qobtest {

namespace {

// The stored length counts the terminating NUL, so 254 characters give 255, the most a uint8_t
// holds. "Bee File" gives 9, and an empty name is not passed here, which leaves its length 0.
void set_name(char* field, uint8_t& len, const std::string& text) {
  if (text.size() > 254) throw std::invalid_argument("name longer than 254 characters");
  std::memcpy(field, text.c_str(), text.size() + 1);
  len = static_cast<uint8_t>(text.size() + 1);
}

// A length of 0 from the encoder means it refused the record. Turning that into an exception stops
// a bad extra_len from silently adding no bytes.
std::string encode(const dir_entry& e) {
  uint8_t b[fmt::entry_buffer_size];
  unsigned n = encode_dir_entry(e, b);
  if (n == 0) throw std::invalid_argument("extra_len out of range");
  return std::string(reinterpret_cast<char*>(b), n);
}

// Any negative index other than end_index turns into a huge size_t, so at() throws instead of
// reading a wrong position.
uint32_t position_of(const built_archive& a, int i) {
  return i == end_index ? a.end_pos : a.entry_pos.at(static_cast<size_t>(i));
}

}  // namespace

dir_entry make_entry(const test_entry& t) {
  // With its NUL a 12-character name takes 13 bytes in the copy to short_name below.
  if (t.name.size() > 12) throw std::invalid_argument("short name longer than 12 characters");
  const std::string& original = t.original ? *t.original : t.data;
  dir_entry e{};
  e.entry_tag = fmt::tag;
  e.entry_type = t.entry_type;
  e.method = t.method;
  e.mod_date = t.mod_date;
  e.mod_time = t.mod_time;
  // Each optional field overrides the value worked out from the contents, so a test can store a
  // size or CRC that contradicts the data.
  e.data_crc = t.data_crc ? *t.data_crc : crc16_of(0, original.data(), original.size());
  e.orig_size = t.orig_size ? *t.orig_size : static_cast<uint32_t>(original.size());
  e.packed_size = t.packed_size ? *t.packed_size : static_cast<uint32_t>(t.data.size());
  e.need_major = t.need_major ? *t.need_major : (t.method == fmt::method_lzh ? 2 : 1);
  e.need_minor = t.need_minor ? *t.need_minor : (t.method == fmt::method_lzh ? 1 : 0);
  e.deleted_flag = t.deleted_flag;
  e.structure_flag = t.structure_flag;
  e.comment_len = static_cast<uint16_t>(t.comment.size());
  std::memcpy(e.short_name, t.name.c_str(), t.name.size() + 1);
  e.tz_offset = fmt::new_tz_offset;
  // Names, attributes and generation fields are taken over for long entries only. For another type
  // they are ignored without an error, and extra_len stays 0.
  if (t.entry_type == fmt::long_entry) {
    e.tz_offset = t.tz_offset;
    if (!t.long_name.empty()) set_name(e.long_name, e.long_name_len, t.long_name);
    if (!t.dir_name.empty()) set_name(e.dir_name, e.dir_name_len, t.dir_name);
    e.host_system = t.host_system;
    e.file_attr = t.file_attr;
    e.gen_flags = t.gen_flags;
    e.gen_number = t.gen_number;
    // The name lengths must be set before this sum. For "Bee File" and "x/y" it is 10 + 9 + 4 =
    // 23, and without names it is 10.
    e.extra_len = static_cast<int16_t>(2 + e.long_name_len + e.dir_name_len + fmt::v_fixed_size);
  }
  // This comes last so that an explicit value wins over the computed one, for either entry type.
  if (t.extra_len) e.extra_len = *t.extra_len;
  return e;
}

built_archive build_archive(const test_archive& archive) {
  built_archive a;
  archive_header h = header_template;
  h.archive_major = archive.archive_major;
  h.archive_minor = archive.archive_minor;
  h.gen_settings = archive.gen_settings;
  if (archive.short_header) {
    if (!archive.comment.empty()) throw std::invalid_argument("a short header has no comment");
    h.header_type = 0;
    h.first_entry_pos = fmt::short_header_size;
    // The check is the position negated in 32 bits, so the two fields add up to zero: 34 gives
    // 0xFFFFFFDE.
    h.first_entry_check = static_cast<uint32_t>(-static_cast<int32_t>(fmt::short_header_size));
  }
  // Room for the header is taken first so that positions count from the start of the archive. Its
  // contents follow at the end, once the place of the archive comment is known.
  a.bytes.assign(archive.short_header ? fmt::short_header_size : fmt::header_size, '\0');

  for (const test_entry& t : archive.entries) {
    dir_entry e = make_entry(t);
    const uint32_t at = static_cast<uint32_t>(a.bytes.size());
    // The record holds positions that depend on its own length, so it is encoded once just to
    // measure it. This relies on the second encoding, with the positions filled in, being equally
    // long. A 66-byte record at 42 puts its data at 42 + 66 + 5 = 113.
    const std::string placeholder = encode(e);
    e.data_pos = at + static_cast<uint32_t>(placeholder.size() + sizeof fmt::data_marker);
    e.comment_pos = t.comment.empty() ? 0 : e.data_pos + static_cast<uint32_t>(t.data.size());
    e.next_entry_pos = e.data_pos + static_cast<uint32_t>(t.data.size() + t.comment.size());
    a.bytes += encode(e);
    a.bytes.append(reinterpret_cast<const char*>(fmt::data_marker), sizeof fmt::data_marker);
    a.bytes += t.data;
    a.bytes += t.comment;
    a.entry_pos.push_back(at);
    a.data_pos.push_back(e.data_pos);
    a.comment_pos.push_back(e.comment_pos);
  }
  a.end_pos = static_cast<uint32_t>(a.bytes.size());
  a.bytes += encode(end_of_chain_entry());
  if (!archive.comment.empty()) {
    a.archive_comment_pos = static_cast<uint32_t>(a.bytes.size());
    h.archive_comment_pos = a.archive_comment_pos;
    h.archive_comment_len = static_cast<uint16_t>(archive.comment.size());
    a.bytes += archive.comment;
  }
  // The change ignores the decoded zero bytes and replaces the whole header with h.
  patch_header(a, [&](archive_header& out) { out = h; });
  return a;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream keeps its failed state, so this one check also catches a file that could not be
  // opened.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void patch_entry(built_archive& a, int i, const std::function<void(dir_entry&)>& change,
                 bool fix_crc) {
  const uint32_t at = position_of(a, i);
  // Fewer bytes than the buffer holds may follow an entry near the end of the archive. The rest of
  // the buffer then stays zero.
  uint8_t record[fmt::entry_buffer_size] = {};
  std::memcpy(record, a.bytes.data() + at,
              std::min<size_t>(sizeof record, a.bytes.size() - at));
  const std::string stored_crc(reinterpret_cast<char*>(record) + fmt::e_entry_crc, 2);
  dir_entry e{};
  decode_dir_entry(e, record);
  change(e);
  std::string bytes = encode(e);
  // Encoding has already put in a fresh CRC, so the old one is copied back over it. A shorter
  // record has no check field and is left alone.
  if (!fix_crc && bytes.size() >= fmt::long_entry_size) bytes.replace(fmt::e_entry_crc, 2, stored_crc);
  if (a.bytes.size() < at + bytes.size()) a.bytes.resize(at + bytes.size());
  a.bytes.replace(at, bytes.size(), bytes);
}

void patch_header(built_archive& a, const std::function<void(archive_header&)>& change) {
  uint8_t b[fmt::header_size] = {};
  std::memcpy(b, a.bytes.data(), std::min<size_t>(a.bytes.size(), sizeof b));
  archive_header h{};
  decode_archive_header(h, b);
  change(h);
  unsigned n = encode_archive_header(h, b);
  // n is the length of the header form that was encoded, 34 or 42, so with the short form the
  // first entry right behind it is not overwritten.
  if (a.bytes.size() < n) a.bytes.resize(n);
  a.bytes.replace(0, n, reinterpret_cast<char*>(b), n);
}

// at() throws for a position behind the end, so these edits never grow the archive. The wider
// versions build on this one, low byte first.
void put_u8(std::string& bytes, uint32_t at, uint8_t value) { bytes.at(at) = static_cast<char>(value); }
void put_u16(std::string& bytes, uint32_t at, uint16_t value) {
  put_u8(bytes, at, static_cast<uint8_t>(value));
  put_u8(bytes, at + 1, static_cast<uint8_t>(value >> 8));
}
void put_u32(std::string& bytes, uint32_t at, uint32_t value) {
  put_u16(bytes, at, static_cast<uint16_t>(value));
  put_u16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void break_entry_tag(built_archive& a, int i) {
  // Only the low eight bits of the tag change, which is enough to make it differ.
  patch_entry(a, i, [](dir_entry& e) { e.entry_tag ^= 0xFF; });
}

void break_entry_crc(built_archive& a, int i) {
  // The bytes are edited directly because patch_entry would encode the record again. Inverting
  // both bytes ensures that the result differs from the stored CRC.
  const uint32_t at = position_of(a, i) + fmt::e_entry_crc;
  put_u8(a.bytes, at, static_cast<uint8_t>(~a.bytes.at(at)));
  put_u8(a.bytes, at + 1, static_cast<uint8_t>(~a.bytes.at(at + 1)));
}

void break_header_tag(built_archive& a) { put_u32(a.bytes, fmt::h_tag, 0x12345678); }

void loop_chain(built_archive& a, int i, int j) {
  // Only real entries can be the target: end_index for j makes at() throw, while i may still name
  // the end entry.
  const uint32_t target = a.entry_pos.at(static_cast<size_t>(j));
  patch_entry(a, i, [&](dir_entry& e) { e.next_entry_pos = target; });
}

void truncate_archive(built_archive& a, size_t size) {
  // Without the test, resize would lengthen a shorter archive with zero bytes.
  if (size < a.bytes.size()) a.bytes.resize(size);
}

}  // namespace qobtest
