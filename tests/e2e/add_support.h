// Looking into archives that qob a wrote: the header, the chain of entries,
// file times and raw bytes.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/records.h"
#include "codecs/crc16.h"
#include "support/entry_data.h"
#include "support/run_qob.h"

namespace addtest {

struct chained_entry {
  uint32_t pos;
  dir_entry e;
};

struct archive_view {
  bool ok = false;
  archive_header header{};
  std::vector<chained_entry> entries;  // every entry before the end of the chain
  uint32_t end_pos = 0;                // where the end-of-chain entry is
  uint64_t size = 0;
};

// Walks the chain the way every reader does; ok only when the walk reaches an
// end-of-chain entry with every entry intact (tag and entry CRC).
inline archive_view view_archive(const std::filesystem::path& path) {
  archive_view v;
  std::FILE* s = std::fopen(path.c_str(), "rb");
  if (!s) return v;
  std::fseek(s, 0, SEEK_END);
  v.size = static_cast<uint64_t>(std::ftell(s));
  std::fseek(s, 0, SEEK_SET);
  read_archive_header(v.header, s);
  uint32_t pos = v.header.first_entry_pos;
  for (int guard = 0; guard < 100000; ++guard) {
    dir_entry e{};
    if (fseeko(s, pos, SEEK_SET) != 0 || read_dir_entry(e, s) != 0 || e.entry_tag != 0xFDC4A7DCu ||
        e.entry_crc != 0) {
      break;
    }
    if (e.next_entry_pos == 0) {
      v.end_pos = pos;
      v.ok = true;
      break;
    }
    v.entries.push_back({pos, e});
    pos = e.next_entry_pos;
  }
  std::fclose(s);
  return v;
}

// The bytes of the file from offset for count bytes.
inline std::string bytes_at(const std::filesystem::path& path, uint64_t offset, size_t count) {
  std::string out(count, '\0');
  std::FILE* s = std::fopen(path.c_str(), "rb");
  if (!s) return {};
  fseeko(s, static_cast<off_t>(offset), SEEK_SET);
  out.resize(std::fread(out.data(), 1, count, s));
  std::fclose(s);
  return out;
}

// The stored data of e decoded by its method, or nothing when it does not
// decode; crc_ok tells whether its CRC-16 is the stored one.
inline std::string decoded(const std::filesystem::path& archive, const dir_entry& e,
                           bool& crc_ok) {
  crc_ok = false;
  std::FILE* in = std::fopen(archive.c_str(), "rb");
  if (!in) return {};
  std::string out = qobtest::decoded_data(in, e, crc_ok);
  std::fclose(in);
  return out;
}

inline uint16_t crc_of(const std::string& data) { return crc16_bitwise(0, data.data(), data.size()); }

// Sets the modification time (seconds since 1970, UTC).
inline void set_mtime(const std::filesystem::path& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  utimes(path.c_str(), times);
}

inline time_t mtime_of(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

// The packed date and time words of a UTC time.
inline void dos_time(time_t when, uint16_t& date, uint16_t& time) {
  struct tm t {};
  gmtime_r(&when, &t);
  date = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// Text that every coder shrinks, and bytes that none does.
inline std::string compressible(size_t n) {
  std::string s;
  while (s.size() < n) s += "the quick brown fox jumps over the lazy dog. ";
  s.resize(n);
  return s;
}

inline std::string incompressible(size_t n, uint32_t seed = 12345) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

}  // namespace addtest
