// Pieces the coder benchmarks share: the corpora made from the machine's own
// files, timing, running peers, and the LHA wrapper the LH5 peers read.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// Concatenates the regular files below root, in sorted path order, into
// path up to limit bytes; returns how many were written.
inline uint64_t make_corpus(const std::string& root, uint64_t limit, const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::ofstream out(path, std::ios::binary);
  uint64_t written = 0;
  std::vector<char> chunk(1 << 20);
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (written < limit && in) {
      in.read(chunk.data(),
              static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), limit - written)));
      out.write(chunk.data(), in.gcount());
      written += static_cast<uint64_t>(in.gcount());
    }
    if (written >= limit) break;
  }
  return written;
}

// The best wall time of runs runs of work; negative when a run fails.
inline double best_seconds(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Runs a shell command; true when it exits with status 0.
inline bool shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

inline bool have(const char* tool) {
  return shell(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

// The first stream_size bytes of a method-2 stream as the one file "data"
// of a level-0 LHA archive.  Callers leave out the stream's end marker:
// bsdtar and 7zz report a block count of 0 as damage, lhasa does not.
inline void wrap_lha(const std::string& stream_path, uint64_t stream_size, uint64_t original_size,
                     uint16_t crc, const std::string& path) {
  auto put16 = [](std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  auto put32 = [&](std::string& s, uint64_t v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>(v >> 16 & 0xFFFF));
  };
  std::string h = "-lh5-";
  put32(h, stream_size);
  put32(h, original_size);
  put16(h, 0x6000);  // time, then date: 2025-01-01 12:00
  put16(h, 0x5A21);
  h.push_back(0x20);
  h.push_back(0);
  h.push_back(4);
  h += "data";
  put16(h, crc);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<uint8_t>(c);
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(h.size()));
  out.put(static_cast<char>(sum & 0xFF));
  out << h;
  std::ifstream in(stream_path, std::ios::binary);
  std::vector<char> bytes(stream_size);
  in.read(bytes.data(), static_cast<std::streamsize>(stream_size));
  out.write(bytes.data(), static_cast<std::streamsize>(stream_size));
  out.put('\0');
}

// The LH5 decoders measured against qob, each as a command that decodes the
// archive at lha to nowhere.
struct lh5_peer {
  const char* tool;
  std::string command;
};
inline std::vector<lh5_peer> lh5_peers(const std::string& lha) {
  return {
      {"lhasa", "lhasa pq '" + lha + "' > /dev/null"},
      {"bsdtar", "bsdtar -xOf '" + lha + "' > /dev/null"},
      {"7zz", "7zz e -so '" + lha + "' > /dev/null 2>&1"},
  };
}

}  // namespace bench
