// The mutations aim at what a reader trusts: half of the byte edits land
// inside the header or an entry, truncations fall on the boundaries between
// fields and pieces, and the position and length fields get values that
// point backwards, at themselves or past the end, usually with the entry
// check recomputed so that the damage reaches the commands that do not test
// it.

#include "hardening/archive_damage.h"

#include <algorithm>
#include <stdexcept>

#include "archive/format.h"
#include "archive/records.h"
#include "codecs/crc16.h"

namespace hardening {

namespace {

// A field that runs past the end reads as 0 instead of failing, because fix_entry_crc calls this
// on copies that earlier mutations may have cut short.
uint32_t get_u16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return load_le16(reinterpret_cast<const uint8_t*>(b.data() + at));
}
uint32_t get_u32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return load_le32(reinterpret_cast<const uint8_t*>(b.data() + at));
}
// Writes beyond the end are dropped, so the positions of the undamaged map can be used on a
// shortened copy. The wider setters build on this and may write in part: set_u32 at 98 in a copy
// of 100 bytes changes bytes 98 and 99 only.
void set_u8(std::string& b, size_t at, uint32_t v) {
  if (at < b.size()) b[at] = static_cast<char>(v);
}
void set_u16(std::string& b, size_t at, uint32_t v) {
  set_u8(b, at, v & 0xFF);
  set_u8(b, at + 1, v >> 8 & 0xFF);
}
void set_u32(std::string& b, size_t at, uint32_t v) {
  set_u16(b, at, v & 0xFFFF);
  set_u16(b, at + 2, v >> 16);
}

// The list must not be empty, since size() - 1 would wrap. T has to be named by callers that pass
// a braced list, because it cannot be deduced from one.
template <typename T>
T pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}
// Gives 0 to n - 1, and 0 for an empty range without drawing from rng. Each draw shifts all later
// ones, so adding or reordering draws changes the damage that a seed produces.
uint32_t below(std::mt19937& rng, uint32_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

// Every entry, the end-of-chain entry included.
std::vector<uint32_t> all_entries(const archive_map& m) {
  std::vector<uint32_t> v = m.entry_pos;
  v.push_back(m.end_pos);
  return v;
}

// A position inside the header or some entry, or anywhere.
uint32_t structural_position(const archive_map& m, std::mt19937& rng, uint32_t size) {
  if (rng() % 2 == 0) return below(rng, size);
  // The draw covers the header, each entry and the end entry. With two entries k runs from 0 to 3:
  // 0 is the header, 1 and 2 are the entries, and 3 is the end of the chain.
  uint32_t k = below(rng, static_cast<uint32_t>(m.entry_pos.size()) + 2);
  if (k == 0) return below(rng, std::min<uint32_t>(fmt::header_size, size));
  uint32_t pos = k - 1 < m.entry_pos.size() ? m.entry_pos[k - 1] : m.end_pos;
  uint32_t len = k - 1 < m.entry_pos.size() ? m.entry_size[k - 1] : fmt::long_entry_size;
  // The map describes the base, so after a truncation pos may lie beyond the copy. Callers index
  // the string directly with the result, hence the clamp to the last byte; size must not be 0
  // here.
  return std::min(pos + below(rng, len), size - 1);
}

// Offsets where a truncation is most telling.
std::vector<uint32_t> boundaries(const archive_map& m) {
  std::vector<uint32_t> v = {0,  1,  fmt::h_tag, fmt::h_first_entry_pos, fmt::h_first_entry_check,
                             fmt::h_major, 33, fmt::short_header_size, fmt::h_comment_pos,
                             fmt::h_comment_len, fmt::h_gen_settings, fmt::header_size};
  // These offsets are added to the start of each entry, the end entry included. Some results may
  // lie past the end of the copy; the truncation in mutate ignores those.
  const uint32_t within[] = {1,  fmt::e_type, fmt::e_next_entry_pos, fmt::e_data_pos, fmt::e_data_crc,
                             fmt::e_packed_size, fmt::e_comment_pos, fmt::e_short_name,
                             fmt::short_entry_size - 1, fmt::short_entry_size, fmt::e_tz_offset,
                             fmt::e_entry_crc, fmt::long_entry_size, fmt::e_names};
  for (uint32_t pos : all_entries(m)) {
    v.push_back(pos);
    for (uint32_t w : within) v.push_back(pos + w);
  }
  // The cuts fall around the first packed byte, in the middle and before the last byte. Data at
  // 200 with 50 packed bytes gives 199, 200, 201, 225 and 249.
  for (size_t i = 0; i < m.entry_pos.size(); ++i) {
    v.push_back(m.entry_pos[i] + m.entry_size[i]);
    v.push_back(m.data_pos[i] - 1);
    v.push_back(m.data_pos[i]);
    v.push_back(m.data_pos[i] + 1);
    v.push_back(m.data_pos[i] + m.packed_size[i] / 2);
    v.push_back(m.data_pos[i] + m.packed_size[i] - 1);
    if (m.comment_len[i]) v.push_back(m.comment_pos[i] + m.comment_len[i] / 2);
  }
  if (m.archive_comment_len) v.push_back(m.archive_comment_pos + m.archive_comment_len / 2);
  return v;
}

// Values that point a reader backwards, at itself, or past the end.
uint32_t hostile_position(const archive_map& m, std::mt19937& rng, uint32_t self, uint32_t size) {
  // The caller passes as self the position of the entry or header field being changed, and as size
  // the current length of the copy. The arithmetic is unsigned, so self - 1 wraps to 0xFFFFFFFF
  // when self is 0.
  std::vector<uint32_t> v = {0,          1,          self,       self - 1,   self + 1,
                             size - 1,   size,       size + 1,   0x7FFFFFFF, 0x80000000,
                             0xFFFFFFFF, 0xFFFFFFC8, fmt::h_tag, m.first_entry_pos};
  // Real entry positions pass a check for the entry tag, so a link to one of them can make a chain
  // loop or skip entries.
  for (uint32_t p : all_entries(m)) v.push_back(p);
  return pick(rng, v);
}

// The values sit on both sides of the signed and unsigned limits of one, two and four bytes, and
// at the real size of the copy. Callers mask them to the field's width, so 0x10000 becomes 0 in a
// two-byte field.
uint32_t hostile_count(std::mt19937& rng, uint32_t size) {
  return pick<uint32_t>(rng, {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                              size, size + 1, 0x7FFFFFFF, 0xFFFFFFFF});
}

// Applies one of nine kinds of damage to b and appends a phrase to what. The size is taken afresh
// on each call, but m stays the map of the undamaged base, so after a cut or an insertion its
// positions may no longer match the bytes.
void mutate(std::string& b, const archive_map& m, std::mt19937& rng, std::string& what) {
  const uint32_t size = static_cast<uint32_t>(b.size());
  // An earlier mutation can cut the copy at 0. The cases below need at least one byte, since they
  // compute size - 1 and index into the string.
  if (size == 0) {
    b.assign(1, static_cast<char>(rng()));
    what += "byte from nothing; ";
    return;
  }
  switch (rng() % 9) {
    case 0: {  // flipped bits
      uint32_t at = structural_position(m, rng, size);
      uint8_t mask = static_cast<uint8_t>(1u << below(rng, 8));
      // Setting the lowest bit keeps the random mask from being 0, which would leave the byte
      // unchanged.
      if (rng() % 4 == 0) mask = static_cast<uint8_t>(rng() | 1);
      b[at] = static_cast<char>(b[at] ^ mask);
      what += "xor " + std::to_string(mask) + " at " + std::to_string(at) + "; ";
      break;
    }
    case 1: {  // a byte set to one of the telling values
      uint32_t at = structural_position(m, rng, size);
      uint8_t value = pick<uint8_t>(rng, {0x00, 0xFF, 0x7F, 0x80, 0x01});
      b[at] = static_cast<char>(value);
      what += "byte " + std::to_string(value) + " at " + std::to_string(at) + "; ";
      break;
    }
    case 2: {  // truncation at a boundary, or anywhere
      uint32_t at = rng() % 4 ? pick(rng, boundaries(m)) : below(rng, size);
      // The test keeps a boundary beyond the end from growing the copy, as resize would then pad
      // it with zero bytes.
      if (at < b.size()) b.resize(at);
      what += "cut at " + std::to_string(at) + "; ";
      break;
    }
    case 3: {  // a region copied over another
      uint32_t len = 1 + below(rng, std::min<uint32_t>(size, 600));
      // The start is chosen so that the whole piece fits: with size 1000 and len 600 it lies
      // between 0 and 400.
      uint32_t from = below(rng, size - std::min(len, size) + 1);
      uint32_t to = rng() % 2 ? pick(rng, all_entries(m)) : below(rng, size);
      std::string piece = b.substr(from, len);
      // The piece is a separate copy, so overlapping regions do not disturb each other. Bytes that
      // would land past the end are left out, and the size stays the same.
      for (uint32_t i = 0; i < piece.size() && to + i < b.size(); ++i) b[to + i] = piece[i];
      what += "splice " + std::to_string(len) + " from " + std::to_string(from) + " to " +
              std::to_string(to) + "; ";
      break;
    }
    case 4: {  // a region duplicated in place: everything behind it shifts
      uint32_t len = 1 + below(rng, std::min<uint32_t>(size, 300));
      // An entry position from the map may lie past the end of a shortened copy, where substr and
      // insert would throw, so it is clamped to the last byte.
      uint32_t from = rng() % 2 ? std::min(pick(rng, all_entries(m)), size - 1) : below(rng, size);
      std::string piece = b.substr(from, len);
      b.insert(from, piece);
      what += "duplicate " + std::to_string(piece.size()) + " at " + std::to_string(from) + "; ";
      break;
    }
    case 5: {  // a position field of an entry
      uint32_t pos = pick(rng, all_entries(m));
      uint32_t field = pick<uint32_t>(rng, {fmt::e_next_entry_pos, fmt::e_data_pos, fmt::e_comment_pos});
      uint32_t value = hostile_position(m, rng, pos, size);
      set_u32(b, pos + field, value);
      bool fix = rng() % 4 != 0;
      // In three of four cases the check is made to match the new value, so a reader that verifies
      // it goes on to use the position. The rest exercise the check itself.
      if (fix) fix_entry_crc(b, pos);
      what += "entry at " + std::to_string(pos) + " field " + std::to_string(field) + " = " +
              std::to_string(value) + (fix ? " (check fixed); " : "; ");
      break;
    }
    case 6: {  // a size, length, type or method field of an entry
      uint32_t pos = pick(rng, all_entries(m));
      struct field {
        uint32_t offset;
        int bytes;
      };
      field f = pick<field>(rng, {{fmt::e_packed_size, 4}, {fmt::e_orig_size, 4},
                                  {fmt::e_comment_len, 2}, {fmt::e_extra_len, 2},
                                  {fmt::e_variable, 1}, {fmt::e_variable + 1, 1},
                                  {fmt::e_method, 1}, {fmt::e_type, 1}, {fmt::e_need_major, 1},
                                  {fmt::e_deleted_flag, 1}});
      uint32_t value = hostile_count(rng, size);
      if (f.bytes == 4) set_u32(b, pos + f.offset, value);
      if (f.bytes == 2) set_u16(b, pos + f.offset, value & 0xFFFF);
      if (f.bytes == 1) set_u8(b, pos + f.offset, value & 0xFF);
      bool fix = rng() % 4 != 0;
      // This must follow the change, as the check covers the changed field. If the change turned
      // the type into something other than a long entry, the call leaves the check as it was.
      if (fix) fix_entry_crc(b, pos);
      what += "entry at " + std::to_string(pos) + " field " + std::to_string(f.offset) + " = " +
              std::to_string(value) + (fix ? " (check fixed); " : "; ");
      break;
    }
    case 7: {  // the header's positions, kept consistent or not
      if (rng() % 2) {
        uint32_t value = hostile_position(m, rng, fmt::h_first_entry_pos, size);
        set_u32(b, fmt::h_first_entry_pos, value);
        bool consistent = rng() % 4 != 0;
        // The stored check is the negated position, so the two add up to 0 modulo 2^32. For
        // position 100 it is 0xFFFFFF9C.
        if (consistent) set_u32(b, fmt::h_first_entry_check, 0u - value);
        what += "first entry at " + std::to_string(value) + (consistent ? " (checked); " : "; ");
      } else {
        uint32_t value = hostile_position(m, rng, fmt::h_comment_pos, size);
        uint32_t len = hostile_count(rng, size) & 0xFFFF;
        set_u32(b, fmt::h_comment_pos, value);
        // Half of the time only the position changes, which pairs the length already stored with a
        // place it was not meant for.
        if (rng() % 2) set_u16(b, fmt::h_comment_len, len);
        what += "archive comment at " + std::to_string(value) + " length " + std::to_string(len) + "; ";
      }
      break;
    }
    case 8: {  // a header byte: version, type, generation settings
      uint32_t at = pick<uint32_t>(rng, {fmt::h_major, fmt::h_minor, fmt::h_type, fmt::h_gen_settings});
      uint8_t value = pick<uint8_t>(rng, {0, 1, 2, 3, 0x7F, 0x80, 0x8F, 0xFF});
      set_u8(b, at, value);
      what += "header byte " + std::to_string(at) + " = " + std::to_string(value) + "; ";
      break;
    }
  }
}

}  // namespace

void fix_entry_crc(std::string& b, uint32_t pos) {
  if (pos + fmt::long_entry_size > b.size()) return;
  if (static_cast<uint8_t>(b[pos + fmt::e_type]) != fmt::long_entry) return;
  // The extra length is taken as a signed 16-bit number, and a negative one counts as none: 0x8000
  // reads as -32768, and the check then covers the fixed part alone.
  int32_t extra = static_cast<int16_t>(get_u16(b, pos + fmt::e_extra_len));
  if (extra < 0) extra = 0;
  size_t len = std::min<size_t>(fmt::long_entry_size + static_cast<size_t>(extra), fmt::entry_buffer_size);
  len = std::min(len, b.size() - pos);
  std::string record = b.substr(pos, len);
  // The check is computed with its own two bytes set to 0, so its old value has no influence. The
  // zeros go into a copy of the record, and only the result is written back.
  record[fmt::e_entry_crc] = record[fmt::e_entry_crc + 1] = 0;
  set_u16(b, pos + fmt::e_entry_crc, crc16_of(0, record.data(), record.size()));
}

archive_map map_archive(const std::string& b) {
  archive_map m;
  if (b.size() < fmt::short_header_size || get_u32(b, fmt::h_tag) != fmt::tag) {
    throw std::runtime_error("not an archive");
  }
  m.first_entry_pos = get_u32(b, fmt::h_first_entry_pos);
  // When the first entry directly follows the short header there is no room for the comment
  // fields, and the map keeps its zeros for them.
  if (m.first_entry_pos != fmt::short_header_size) {
    m.archive_comment_pos = get_u32(b, fmt::h_comment_pos);
    m.archive_comment_len = get_u16(b, fmt::h_comment_len);
  }
  uint32_t pos = m.first_entry_pos;
  // The bound ends the walk when a chain loops back on itself; such an archive is reported by the
  // throw after the loop.
  for (int guard = 0; guard < 100000; ++guard) {
    if (pos + fmt::short_entry_size > b.size() || get_u32(b, pos) != fmt::tag) {
      throw std::runtime_error("broken chain at " + std::to_string(pos));
    }
    uint32_t next = get_u32(b, pos + fmt::e_next_entry_pos);
    // A next position of 0 marks the end entry. It goes into end_pos and not into the vectors,
    // which grow together so that one index means the same entry in each.
    if (next == 0) {
      m.end_pos = pos;
      return m;
    }
    bool is_long = static_cast<uint8_t>(b[pos + fmt::e_type]) == fmt::long_entry;
    m.entry_pos.push_back(pos);
    m.entry_size.push_back(is_long ? fmt::long_entry_size + get_u16(b, pos + fmt::e_extra_len)
                                   : fmt::short_entry_size);
    m.data_pos.push_back(get_u32(b, pos + fmt::e_data_pos));
    m.packed_size.push_back(get_u32(b, pos + fmt::e_packed_size));
    m.comment_pos.push_back(get_u32(b, pos + fmt::e_comment_pos));
    m.comment_len.push_back(get_u16(b, pos + fmt::e_comment_len));
    pos = next;
  }
  throw std::runtime_error("chain does not end");
}

// The base is copied and stays untouched. All mutations draw from the same generator and build on
// each other's result, while map keeps describing the base.
std::string damage(const std::string& base, const archive_map& map, std::mt19937& rng,
                   std::string& what) {
  std::string b = base;
  int count = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < count; ++i) mutate(b, map, rng, what);
  return b;
}

}  // namespace hardening
