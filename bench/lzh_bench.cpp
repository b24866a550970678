// Method 2 throughput and size, side by side with peers, in one run.
//
// Measures, on a text corpus (files under /usr/include) and a binary corpus
// (files under /usr/lib), each concatenated in sorted path order up to a size
// limit (default 64 MiB) into one input:
//   - lzh_encode: MB/s of input and the compressed size;
//   - lzh_decode (with its CRC-16): MB/s of output;
//   - gzip -6 and gzip -9: compress MB/s and size; gzip -d on the -6 output;
//   - the LH5 decoders of lhasa, bsdtar and 7zz on the lzh_encode stream
//     wrapped as a level-0 LHA archive (each tool's own CRC check included).
//     The archive leaves out the stream's last two bytes, its end-of-stream
//     block: bsdtar and 7zz stop by the original size but report an error
//     when a block size of 0 follows.
// Every figure is the best of three runs; MB is 10^6 bytes.  Peers that are
// not installed are listed as missing.
//
// Usage: lzh_bench [limit_mib] [work_dir]
//
// lzh_bench encode <in> <out> encodes one file (for profiling), and
// lzh_bench encode-set <dir> [limit_mib] writes the byte-identity set
// instead: for each input (the two corpora and generated data of the kinds
// that steer the match finder: random bytes, long runs, short periods, a
// two-letter alphabet, word text, and the lengths around the window's
// edges) <dir>/<name>.raw and its encoding <dir>/<name>.lzs, so that
// bench/lzh_same can compare two builds of the encoder file by file.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/crcdefs.h"
#include "archive/streams.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "support/datagen.h"
#include "front/qob.h"

namespace fs = std::filesystem;

namespace {

std::string work;

// Concatenates regular files below root, in sorted order, up to limit bytes.
uint64_t make_corpus(const std::string& root, uint64_t limit, const std::string& path) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::ofstream out(path, std::ios::binary);
  uint64_t total = 0;
  std::vector<char> buf(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (total < limit && in) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), limit - total)));
      out.write(buf.data(), in.gcount());
      total += static_cast<uint64_t>(in.gcount());
    }
    if (total >= limit) break;
  }
  return total;
}

double best_seconds(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) return -1;
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

bool shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool have(const char* tool) { return shell(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

uint64_t file_size(const std::string& p) { return static_cast<uint64_t>(fs::file_size(p)); }

void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& s, uint64_t v) {
  put16(s, static_cast<unsigned>(v & 0xFFFF));
  put16(s, static_cast<unsigned>(v >> 16 & 0xFFFF));
}

// The stream without its end marker as the one file of a level-0 LHA
// archive.  The encoder writes exactly two bytes after the byte holding the
// last symbol's final bit, all zero: the block size 0 that ends the stream.
void wrap_lha(const std::string& stream_path, uint64_t original_size, uint16_t crc, const std::string& path) {
  std::ifstream in(stream_path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  data.resize(data.size() - 2);
  std::string h = "-lh5-";
  put32(h, data.size());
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
  out << h << data;
  out.put('\0');
}

void report(const char* tool, const char* op, uint64_t bytes, double seconds, uint64_t size_out) {
  if (seconds < 0) {
    std::printf("  %-14s %-8s %10s\n", tool, op, "failed");
    return;
  }
  std::printf("  %-14s %-8s %8.1f MB/s", tool, op, static_cast<double>(bytes) / seconds / 1e6);
  if (size_out) std::printf("  %11llu bytes  %5.1f%%", static_cast<unsigned long long>(size_out),
                            100.0 * static_cast<double>(size_out) / static_cast<double>(bytes));
  std::printf("\n");
}

void run_corpus(const char* label, const std::string& root, uint64_t limit) {
  const std::string raw = work + "/" + label + ".raw";
  const std::string packed = work + "/" + label + ".lzs";
  const std::string lha = work + "/" + label + ".lzh";
  const std::string gz = work + "/" + label + ".gz";
  uint64_t n = make_corpus(root, limit, raw);
  std::printf("%s corpus: %llu bytes from %s\n", label, static_cast<unsigned long long>(n), root.c_str());

  uint16_t crc = 0;
  double enc = best_seconds([&] {
    stream in = std::fopen(raw.c_str(), "rb");
    stream out = std::fopen(packed.c_str(), "wb");
    if (!in || !out) return false;
    running_crc = 0;
    lzh_encode(in, out);
    crc = running_crc;
    std::fclose(in);
    return std::fclose(out) == 0;
  });
  report("qob lzh", "encode", n, enc, file_size(packed));

  double dec = best_seconds([&] {
    stream in = std::fopen(packed.c_str(), "rb");
    stream out = std::fopen("/dev/null", "wb");
    if (!in || !out) return false;
    running_crc = 0;
    lzh_decode(in, out);
    std::fclose(in);
    std::fclose(out);
    return running_crc == crc;
  });
  report("qob lzh", "decode", n, dec, 0);

  if (have("gzip")) {
    for (const char* level : {"-6", "-9"}) {
      std::string out = gz + level;
      double t = best_seconds([&] { return shell("gzip " + std::string(level) + " -c '" + raw + "' > '" + out + "'"); });
      report((std::string("gzip ") + level).c_str(), "encode", n, t, file_size(out));
    }
    double t = best_seconds([&] { return shell("gzip -d -c '" + gz + "-6' > /dev/null"); });
    report("gzip -d", "decode", n, t, 0);
  } else {
    std::printf("  gzip: missing\n");
  }

  wrap_lha(packed, n, crc, lha);
  struct peer {
    const char* tool;
    std::string cmd;
  };
  const peer peers[] = {
      {"lhasa", "lhasa pq '" + lha + "' > /dev/null"},
      {"bsdtar", "bsdtar -xOf '" + lha + "' > /dev/null"},
      {"7zz", "7zz e -so '" + lha + "' > /dev/null 2>&1"},
  };
  for (const auto& p : peers) {
    if (!have(p.tool)) {
      std::printf("  %s: missing\n", p.tool);
      continue;
    }
    report(p.tool, "decode", n, best_seconds([&] { return shell(p.cmd); }), 0);
  }
}




void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool encode_file(const std::string& from, const std::string& to) {
  stream in = std::fopen(from.c_str(), "rb");
  stream out = std::fopen(to.c_str(), "wb");
  if (!in || !out) return false;
  running_crc = 0;
  lzh_encode(in, out);
  std::fclose(in);
  return std::fclose(out) == 0;
}

int encode_set(const std::string& dir, uint64_t limit) {
  fs::create_directories(dir);
  make_corpus("/usr/include", limit, dir + "/text.raw");
  make_corpus("/usr/lib", limit, dir + "/binary.raw");
  std::string runs;
  for (int i = 0; i < 3000; ++i) runs += std::string(static_cast<size_t>(1 + i * 53 % 1000), "ab\0\xff"[i % 4]);
  std::string period3, period7;
  for (int i = 0; i < 200000; ++i) period3.push_back("abc"[i % 3]);
  for (int i = 0; i < 200000; ++i) period7.push_back("abcdefg"[i % 7] ^ (i % 50000 == 0));
  const std::pair<std::string, std::string> generated[] = {
      {"random", qobtest::letters(1 << 20, 1, 256)},
      {"two-letters", qobtest::letters(1 << 20, 2, 2)},
      {"four-letters", qobtest::letters(1 << 20, 3, 4)},
      {"runs", runs},
      {"one-run", std::string(300000, '\0')},
      {"period3", period3},
      {"period7", period7},
      {"words", qobtest::word_text(4 << 20, 4)},
  };
  for (const auto& [name, bytes] : generated) write_file(dir + "/" + name + ".raw", bytes);
  for (size_t n : {0, 1, 2, 3, 255, 256, 257, 8191, 8192, 8193, 8447, 8448, 8449, 16383, 16384, 16385, 16640, 16641}) {
    write_file(dir + "/words-" + std::to_string(n) + ".raw", qobtest::word_text(n, 5 + n));
    write_file(dir + "/zeros-" + std::to_string(n) + ".raw", std::string(n, '\0'));
  }
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() != ".raw") continue;
    std::string to = f.path().string();
    to.replace(to.size() - 4, 4, ".lzs");
    if (!encode_file(f.path().string(), to)) {
      std::fprintf(stderr, "lzh_bench: cannot encode %s\n", f.path().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "encode") {
    allocate_io_buffer();
    return encode_file(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc > 2 && std::string(argv[1]) == "encode-set") {
    allocate_io_buffer();
    return encode_set(argv[2], (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 64) << 20);
  }
  uint64_t limit = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) << 20;
  work = argc > 2 ? argv[2] : "/tmp/qob-lzh-bench";
  fs::create_directories(work);
  allocate_io_buffer();
  run_corpus("text", "/usr/include", limit);
  run_corpus("binary", "/usr/lib", limit);
  return 0;
}
