// Small archives for the extract tests, laid out byte by byte: the header,
// then per file its entry, the data marker, the stored data and the comment,
// then the end-of-chain entry.  Every field can be set, so damaged archives
// are a field away from good ones.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs/crc16.h"

namespace extract_test {

// Packed date and time words.
constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

constexpr uint16_t default_date = dos_date(2020, 5, 17);
constexpr uint16_t default_time = dos_time(10, 20, 30);

// The packed words as seconds since the epoch, the host's times being UTC.
inline std::time_t unix_time(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  return timegm(&tm);
}

inline std::time_t file_mtime(const std::filesystem::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline void set_mtime(const std::filesystem::path& p, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

struct stored_file {
  std::string short_name;
  std::string data;  // the stored bytes, as packed
  std::string dir;
  std::string long_name;
  uint8_t method = 0;
  std::optional<uint32_t> orig_size;    // default: data.size()
  std::optional<uint16_t> data_crc;     // default: CRC-16 of data
  std::optional<uint32_t> data_pos;     // default: right after the marker
  std::optional<uint32_t> comment_pos;  // default: right after the data
  uint16_t date = default_date;
  uint16_t time = default_time;
  uint8_t need_major = 1;
  uint8_t need_minor = 0;
  uint8_t deleted = 0;
  uint16_t host_system = 0;
  uint8_t gen_flags = 0xC0;
  uint16_t gen_number = 1;
  std::string comment;
};

struct archive_options {
  uint8_t gen_settings = 3;
  std::optional<uint32_t> first_entry_check;  // default: -42
};

inline void put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline void poke(std::string& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// The encoded type-2 entry; next and data positions as given.
inline std::string encode_entry(const stored_file& f, uint32_t next, uint32_t data_pos,
                                uint32_t comment_pos) {
  std::string e;
  put(e, 0xFDC4A7DCu, 4);
  e.push_back(2);
  e.push_back(static_cast<char>(f.method));
  put(e, next, 4);
  put(e, data_pos, 4);
  put(e, f.date, 2);
  put(e, f.time, 2);
  uint16_t crc = f.data_crc ? *f.data_crc : crc16_of(0, f.data.data(), f.data.size());
  put(e, crc, 2);
  put(e, f.orig_size ? *f.orig_size : static_cast<uint32_t>(f.data.size()), 4);
  put(e, static_cast<uint32_t>(f.data.size()), 4);
  e.push_back(static_cast<char>(f.need_major));
  e.push_back(static_cast<char>(f.need_minor));
  e.push_back(static_cast<char>(f.deleted));
  e.push_back(0);
  put(e, comment_pos, 4);
  put(e, static_cast<uint32_t>(f.comment.size()), 2);
  std::string name = f.short_name;
  name.resize(13, '\0');
  e += name;
  uint32_t l = f.long_name.empty() ? 0 : static_cast<uint32_t>(f.long_name.size() + 1);
  uint32_t d = f.dir.empty() ? 0 : static_cast<uint32_t>(f.dir.size() + 1);
  put(e, 10 + l + d, 2);
  e.push_back(127);
  put(e, 0, 2);  // entry_crc, filled below
  e.push_back(static_cast<char>(l));
  e.push_back(static_cast<char>(d));
  if (l) e += f.long_name + '\0';
  if (d) e += f.dir + '\0';
  put(e, f.host_system, 2);
  put(e, 0, 3);
  e.push_back(static_cast<char>(f.gen_flags));
  put(e, f.gen_number, 2);
  poke(e, 54, crc16_of(0, e.data(), e.size()), 2);
  return e;
}

inline std::string end_entry() {
  std::string e;
  put(e, 0xFDC4A7DCu, 4);
  e.push_back(2);
  e.append(49, '\0');
  put(e, 0x83FC, 2);
  return e;
}

inline std::string header(const archive_options& o = {}) {
  std::string h = "QOB 2.10 Archive.\x1a";
  h.append(2, '\0');
  put(h, 0xFDC4A7DCu, 4);
  put(h, 42, 4);
  put(h, o.first_entry_check ? *o.first_entry_check : static_cast<uint32_t>(-42), 4);
  h.push_back(2);
  h.push_back(0);
  h.push_back(1);
  put(h, 0, 4);
  put(h, 0, 2);
  h.push_back(static_cast<char>(o.gen_settings));
  return h;
}

// Where each piece of a built archive lies.
struct layout {
  std::vector<uint32_t> entry_pos;
  std::vector<uint32_t> data_pos;  // as laid out (the entry may say otherwise)
  uint32_t end_pos = 0;
};

// The announce of an entry ("Qob:  name -- "), and its whole line.
inline std::string announce(const std::string& shown) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "Qob:  %-12s -- ", shown.c_str());
  return buffer;
}
inline std::string line(const std::string& shown, const std::string& result) {
  return announce(shown) + result + "\n";
}

// Every path below root, relative to it, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string build_archive(const std::vector<stored_file>& files,
                                 const archive_options& o = {}, layout* where = nullptr) {
  std::string a = header(o);
  for (const stored_file& f : files) {
    uint32_t pos = static_cast<uint32_t>(a.size());
    uint32_t l = f.long_name.empty() ? 0 : static_cast<uint32_t>(f.long_name.size() + 1);
    uint32_t d = f.dir.empty() ? 0 : static_cast<uint32_t>(f.dir.size() + 1);
    uint32_t entry_size = 56 + 10 + l + d;
    uint32_t data = pos + entry_size + 5;
    uint32_t comment = data + static_cast<uint32_t>(f.data.size());
    uint32_t next = comment + static_cast<uint32_t>(f.comment.size());
    a += encode_entry(f, next, f.data_pos ? *f.data_pos : data,
                      f.comment_pos       ? *f.comment_pos
                      : f.comment.empty() ? 0
                                          : comment);
    a += std::string("@)#(\0", 5);
    a += f.data;
    a += f.comment;
    if (where) {
      where->entry_pos.push_back(pos);
      where->data_pos.push_back(data);
    }
  }
  if (where) where->end_pos = static_cast<uint32_t>(a.size());
  a += end_entry();
  return a;
}

}  // namespace extract_test
