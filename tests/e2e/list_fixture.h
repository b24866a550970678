// Small archives for the listing and comment tests, laid out as the add
// command writes them: header, then for each file its entry, the data marker,
// the data and the comment, then the end-of-chain entry.  Every field can be
// set, so damaged archives are a few changed bytes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/crcdefs.h"

namespace listfx {

struct entry {
  std::string name;        // long name ("" for none)
  std::string short_name;  // default: the long name cut to 12 characters
  std::string dir;
  std::string data;        // the stored bytes
  std::string comment;
  uint8_t type = 2;
  uint8_t method = 1;
  uint16_t date = (11 << 9) | (7 << 5) | 24;  // 24 Jul 1991
  uint16_t time = (23 << 11) | (47 << 5) | 2;  // 23:47:04
  uint16_t data_crc = 0x1234;
  int64_t orig_size = -1;  // default: 2 * data size
  uint8_t need_major = 1, need_minor = 0;
  bool deleted = false;
  uint8_t gen_flags = 0xC0;
  uint16_t gen_number = 1;
  bool bad_crc = false;  // store a wrong entry CRC
};

struct header {
  uint8_t major = 2, minor = 0;
  uint8_t gen_settings = 3;
  std::string comment;
  bool short_form = false;
};

struct built {
  std::string bytes;
  std::vector<uint32_t> entry_pos;  // of each entry, then of the end entry
  std::vector<uint32_t> data_pos;
  std::vector<uint32_t> comment_pos;
};

inline void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
inline uint32_t get32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// The encoded entry, next_entry_pos and positions filled in by the caller.
inline std::string encode_entry(const entry& e) {
  std::string var;
  if (e.type == 2) {
    uint8_t l = e.name.empty() ? 0 : static_cast<uint8_t>(e.name.size() + 1);
    uint8_t d = e.dir.empty() ? 0 : static_cast<uint8_t>(e.dir.size() + 1);
    var += static_cast<char>(l);
    var += static_cast<char>(d);
    if (l) var += e.name + '\0';
    if (d) var += e.dir + '\0';
    var += std::string(5, '\0');  // host_system, file_attr
    var += static_cast<char>(e.gen_flags);
    var += static_cast<char>(e.gen_number & 0xFF);
    var += static_cast<char>(e.gen_number >> 8);
  }
  std::string b(e.type == 2 ? 56 : 51, '\0');
  put32(b, 0, 0xFDC4A7DCu);
  b[4] = static_cast<char>(e.type);
  b[5] = static_cast<char>(e.method);
  put16(b, 14, e.date);
  put16(b, 16, e.time);
  put16(b, 18, e.data_crc);
  put32(b, 20, static_cast<uint32_t>(e.orig_size >= 0 ? e.orig_size : 2 * e.data.size()));
  put32(b, 24, static_cast<uint32_t>(e.data.size()));
  b[28] = static_cast<char>(e.need_major);
  b[29] = static_cast<char>(e.need_minor);
  b[30] = e.deleted ? 1 : 0;
  put16(b, 36, static_cast<uint32_t>(e.comment.size()));
  std::string shortn = e.short_name.empty() ? e.name.substr(0, 12) : e.short_name;
  b.replace(38, shortn.size(), shortn);
  if (e.type == 2) {
    put16(b, 51, static_cast<uint32_t>(var.size()));
    b[53] = 127;
    b += var;
  }
  return b;
}

// Recomputes the CRC of the type-2 entry at pos (after its fields changed).
inline void fix_entry_crc(std::string& bytes, uint32_t pos, bool wrong = false) {
  if (static_cast<uint8_t>(bytes[pos + 4]) != 2) return;
  size_t n = 56 + get16(bytes, pos + 51);
  put16(bytes, pos + 54, 0);
  uint16_t crc = crc16(0, bytes.data() + pos, n);
  put16(bytes, pos + 54, wrong ? crc ^ 0x5A5A : crc);
}

inline built build(const std::vector<entry>& entries, const header& h = {}) {
  built out;
  std::string& s = out.bytes;
  s = std::string("QOB 2.10 Archive.\x1A", 18) + std::string(2, '\0');
  s += std::string(h.short_form ? 14 : 22, '\0');
  uint32_t first = h.short_form ? 34 : 42;
  put32(s, 20, 0xFDC4A7DCu);
  put32(s, 24, first);
  put32(s, 28, 0u - first);
  s[32] = static_cast<char>(h.major);
  s[33] = static_cast<char>(h.minor);
  if (!h.short_form) {
    s[34] = 1;
    s[41] = static_cast<char>(h.gen_settings);
  }
  for (const entry& e : entries) {
    uint32_t pos = static_cast<uint32_t>(s.size());
    std::string enc = encode_entry(e);
    uint32_t data = pos + static_cast<uint32_t>(enc.size()) + 5;
    uint32_t com = data + static_cast<uint32_t>(e.data.size());
    uint32_t next = com + static_cast<uint32_t>(e.comment.size());
    put32(enc, 6, next);
    put32(enc, 10, data);
    put32(enc, 32, e.comment.empty() ? 0 : com);
    s += enc;
    fix_entry_crc(s, pos, e.bad_crc);
    s += std::string("@)#(\0", 5);
    s += e.data;
    s += e.comment;
    out.entry_pos.push_back(pos);
    out.data_pos.push_back(data);
    out.comment_pos.push_back(e.comment.empty() ? 0 : com);
  }
  uint32_t end = static_cast<uint32_t>(s.size());
  out.entry_pos.push_back(end);
  std::string eoc(56, '\0');
  put32(eoc, 0, 0xFDC4A7DCu);
  eoc[4] = 2;
  s += eoc;
  fix_entry_crc(s, end);
  if (!h.comment.empty() && !h.short_form) {
    put32(s, 35, static_cast<uint32_t>(s.size()));
    put16(s, 39, static_cast<uint32_t>(h.comment.size()));
    s += h.comment;
  }
  return out;
}

// A packed date word.
constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace listfx
