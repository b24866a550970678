// Throughput of the method-2 decoder, and what its time is spent on.
//
// Measures, on a text corpus (files under /usr/include) and a binary corpus
// (files under /usr/lib), each the concatenation of regular files in sorted
// path order up to a size limit, encoded once with lzh_encode:
//   - lzh_decode to /dev/null and to null_output, CRC included as always;
//   - crc16 alone over the corpus, the share of the CRC in the above;
//   - gzip -d of the corpus packed with gzip -6, and the LH5 decoders of
//     lhasa, bsdtar and 7zz on the same stream wrapped as an LHA archive
//     (without its end marker), each run as a process writing to /dev/null,
//     their output checked once against the corpus.
// Speeds are megabytes (10^6) of decoded data per second, the best of
// several runs.
//
// Usage: lzh_decode_bench [MEGABYTES_PER_CORPUS [RUNS [WORK_DIR]]]
//        (defaults 64, 5 and /tmp/qob-lzh-decode-bench)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/crcdefs.h"
#include "archive/streams.h"
#include "codecs/lzh_bits.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "front/qob.h"

namespace fs = std::filesystem;

namespace {

int runs = 5;
std::string work;

uint64_t make_corpus(const std::string& root, uint64_t limit, const std::string& path) {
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
  std::vector<char> chunk(1 << 16);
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

// Best wall time of work over the runs; negative when a run fails.
double best_seconds(const std::function<bool()>& work_once) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (!work_once()) return -1;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }
bool have(const char* tool) {
  return shell(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& s, uint64_t v) {
  put16(s, static_cast<unsigned>(v & 0xFFFF));
  put16(s, static_cast<unsigned>(v >> 16 & 0xFFFF));
}

// The bytes of the stream before its end marker.  bsdtar and 7zz report a
// block count of 0 as damage (lhasa does not), so the peers get the stream
// without it; the marker and the padding after it are all zero bits.
uint64_t bytes_before_end_marker(const std::string& stream_path) {
  stream in = std::fopen(stream_path.c_str(), "rb");
  start_lzh_decoder(in);
  while (!lzh_stream_done()) decode_chunk(8192, io_buffer);
  uint64_t bits = lzh_reader.consumed() - 16;
  std::fclose(in);
  return (bits + 7) / 8;
}

// The first stream_size bytes of the stream as the one file of a level-0
// LHA archive.
void wrap_lha(const std::string& stream_path, uint64_t stream_size, uint64_t original_size,
              uint16_t crc, const std::string& path) {
  std::string h = "-lh5-";
  put32(h, stream_size);
  put32(h, original_size);
  put16(h, 0x6000);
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

void report(const char* what, uint64_t bytes, double seconds) {
  if (seconds < 0) {
    std::printf("  %-26s %10s\n", what, "failed");
  } else {
    std::printf("  %-26s %8.1f MB/s\n", what, static_cast<double>(bytes) / seconds / 1e6);
  }
}

void run_corpus(const char* label, const std::string& root, uint64_t limit) {
  const std::string raw = work + "/" + label + ".raw";
  const std::string packed = work + "/" + label + ".lzs";
  const std::string lha = work + "/" + label + ".lzh";
  const std::string gz = work + "/" + label + ".gz";
  uint64_t n = make_corpus(root, limit, raw);
  if (n == 0) {
    std::printf("%s corpus: nothing under %s\n", label, root.c_str());
    return;
  }
  stream in = std::fopen(raw.c_str(), "rb");
  stream out = std::fopen(packed.c_str(), "wb");
  running_crc = 0;
  lzh_encode(in, out);
  const uint16_t crc = running_crc;
  std::fclose(in);
  std::fclose(out);
  std::printf("%s corpus: %llu bytes from %s, %llu packed\n", label,
              static_cast<unsigned long long>(n), root.c_str(),
              static_cast<unsigned long long>(fs::file_size(packed)));

  auto decode_to = [&](bool to_null) {
    return [&, to_null] {
      stream s = std::fopen(packed.c_str(), "rb");
      stream o = to_null ? null_output : std::fopen("/dev/null", "wb");
      running_crc = 0;
      lzh_decode(s, o);
      std::fclose(s);
      if (!to_null) std::fclose(o);
      return running_crc == crc;
    };
  };
  report("lzh_decode to /dev/null", n, best_seconds(decode_to(false)));
  report("lzh_decode to null_output", n, best_seconds(decode_to(true)));

  std::ifstream whole(raw, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  volatile uint16_t sink = 0;
  report("crc16 alone", n, best_seconds([&] {
           sink = crc16(0, data.data(), data.size());
           return true;
         }));

  if (have("gzip") && shell("gzip -6 -c '" + raw + "' > '" + gz + "'")) {
    report("gzip -d", n,
           best_seconds([&] { return shell("gzip -d -c '" + gz + "' > /dev/null"); }));
  }
  wrap_lha(packed, bytes_before_end_marker(packed), n, crc, lha);
  struct peer {
    const char* tool;
    std::string command;
  };
  const peer peers[] = {
      {"lhasa", "lhasa pq '" + lha + "' > /dev/null"},
      {"bsdtar", "bsdtar -xOf '" + lha + "' > /dev/null"},
      {"7zz", "7zz e -so '" + lha + "' > /dev/null 2>&1"},
  };
  for (const peer& p : peers) {
    if (!have(p.tool)) {
      std::printf("  %s: not installed\n", p.tool);
      continue;
    }
    std::string check =
        p.command.substr(0, p.command.find('>')) + "2>/dev/null | cmp -s - '" + raw + "'";
    if (!shell(check)) {
      std::printf("  %-26s %10s\n", p.tool, "wrong output");
      continue;
    }
    report(p.tool, n, best_seconds([&] { return shell(p.command); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t limit = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) << 20;
  if (argc > 2) runs = std::max(1, std::atoi(argv[2]));
  work = argc > 3 ? argv[3] : "/tmp/qob-lzh-decode-bench";
  fs::create_directories(work);
  allocate_io_buffer();
  run_corpus("text", "/usr/include", limit);
  run_corpus("binary", "/usr/lib", limit);
  return 0;
}
