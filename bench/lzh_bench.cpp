// Method 2 throughput and size, side by side with peers, in one run.
//
// Measures, on a text corpus (files under /usr/include) and a binary corpus
// (files under /usr/lib), each concatenated in sorted path order up to a size
// limit (default 64 MiB) into one input:
//   - the LZH encoder: MB/s of input and the compressed size;
//   - the LZH decoder (with its CRC-16): MB/s of output;
//   - gzip -6 and gzip -9: compress MB/s and size; gzip -d on the -6 output;
//   - the LH5 decoders of lhasa, bsdtar and 7zz on the encoder's stream
//     wrapped as a level-0 LHA archive (each tool's own CRC check included).
//     The archive leaves out the stream's last two bytes, its end-of-stream
//     block: bsdtar and 7zz stop by the original size but report an error
//     when a block size of 0 follows.
// Every figure is the best of three runs; MB is 10^6 bytes.  Peers that are
// not installed are listed as missing.
//
// Usage: lzh_bench [limit_mib] [work_dir]
//
// The encoder runs on QOB_THREADS threads (1 without it), so that
// QOB_THREADS=6 bench/lzh_same compares a threaded build's bytes too.
//
// lzh_bench ahead <file> <threads> [runs [chunk_kib [warmup_windows
// [overrun_kib [in_flight [sparse_step_kib [dense_span_kib]]]]]]] encodes
// one file with its matches found ahead on threads
// (best of runs) and prints the share of positions the coding thread redid; lzh_bench encode <in> <out> encodes one file (for
// profiling), and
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

#include "bench_common.h"
#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "host/files.h"
#include "support/datagen.h"

namespace fs = std::filesystem;

namespace {

std::string work;
// The threads of the encoder: QOB_THREADS as qob reads it, 1 without it.
unsigned threads_from_environment() {
  const char* v = std::getenv("QOB_THREADS");
  const unsigned long n = v ? std::strtoul(v, nullptr, 10) : 1;
  return n >= 1 && n <= 1024 ? static_cast<unsigned>(n) : 1;
}
// One coder of each kind for every run, as a command keeps them.
lzh_encoder encoder(threads_from_environment());
lzh_decoder decoder;

// Encodes the file from into the file to; the CRC of from, or -1 when a
// file cannot be had.
int encode_file(const std::string& from, const std::string& to) {
  stream in = std::fopen(from.c_str(), "rb");
  stream out = std::fopen(to.c_str(), "wb");
  if (!in || !out) return -1;
  file_source source(in);
  file_sink sink(out);
  codec_result r = encoder.encode(source, sink);
  std::fclose(in);
  return std::fclose(out) == 0 && r.status == codec_status::ok ? r.crc : -1;
}

uint64_t file_size(const std::string& p) { return static_cast<uint64_t>(fs::file_size(p)); }

void report(const char* tool, const char* op, uint64_t bytes, double seconds, uint64_t size_out) {
  if (seconds < 0) {
    std::printf("  %-14s %-8s %10s\n", tool, op, "failed");
    return;
  }
  std::printf("  %-14s %-8s %8.1f MB/s", tool, op, static_cast<double>(bytes) / seconds / 1e6);
  if (size_out)
    std::printf("  %11llu bytes  %5.1f%%", static_cast<unsigned long long>(size_out),
                100.0 * static_cast<double>(size_out) / static_cast<double>(bytes));
  std::printf("\n");
}

void run_corpus(const char* label, const std::string& root, uint64_t limit) {
  const std::string raw = work + "/" + label + ".raw";
  const std::string packed = work + "/" + label + ".lzs";
  const std::string lha = work + "/" + label + ".lzh";
  const std::string gz = work + "/" + label + ".gz";
  uint64_t n = bench::make_corpus(root, limit, raw);
  std::printf("%s corpus: %llu bytes from %s\n", label, static_cast<unsigned long long>(n),
              root.c_str());

  uint16_t crc = 0;
  double enc = bench::best_seconds(3, [&] {
    int got = encode_file(raw, packed);
    crc = static_cast<uint16_t>(got);
    return got >= 0;
  });
  report("qob lzh", "encode", n, enc, file_size(packed));

  double dec = bench::best_seconds(3, [&] {
    stream in = std::fopen(packed.c_str(), "rb");
    stream out = std::fopen("/dev/null", "wb");
    if (!in || !out) return false;
    file_source source(in);
    file_sink sink(out);
    codec_result r = decoder.decode(source, sink);
    std::fclose(in);
    std::fclose(out);
    return r.status == codec_status::ok && r.crc == crc;
  });
  report("qob lzh", "decode", n, dec, 0);

  if (bench::have("gzip")) {
    for (const char* level : {"-6", "-9"}) {
      std::string out = gz + level;
      double t = bench::best_seconds(3, [&] {
        return bench::shell("gzip " + std::string(level) + " -c '" + raw + "' > '" + out + "'");
      });
      report((std::string("gzip ") + level).c_str(), "encode", n, t, file_size(out));
    }
    double t = bench::best_seconds(
        3, [&] { return bench::shell("gzip -d -c '" + gz + "-6' > /dev/null"); });
    report("gzip -d", "decode", n, t, 0);
  } else {
    std::printf("  gzip: missing\n");
  }

  // The encoder writes exactly two bytes after the byte holding the last
  // symbol's final bit, all zero: the block size 0 that ends the stream.
  bench::wrap_lha(packed, file_size(packed) - 2, n, crc, lha);
  for (const auto& p : bench::lh5_peers(lha)) {
    if (!bench::have(p.tool)) {
      std::printf("  %s: missing\n", p.tool);
      continue;
    }
    report(p.tool, "decode", n, bench::best_seconds(3, [&] { return bench::shell(p.command); }), 0);
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int encode_set(const std::string& dir, uint64_t limit) {
  fs::create_directories(dir);
  bench::make_corpus("/usr/include", limit, dir + "/text.raw");
  bench::make_corpus("/usr/lib", limit, dir + "/binary.raw");
  std::string runs;
  for (int i = 0; i < 3000; ++i)
    runs += std::string(static_cast<size_t>(1 + i * 53 % 1000), "ab\0\xff"[i % 4]);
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
  for (size_t n : {0, 1, 2, 3, 255, 256, 257, 8191, 8192, 8193, 8447, 8448, 8449, 16383, 16384,
                   16385, 16640, 16641}) {
    write_file(dir + "/words-" + std::to_string(n) + ".raw", qobtest::word_text(n, 5 + n));
    write_file(dir + "/zeros-" + std::to_string(n) + ".raw", std::string(n, '\0'));
  }
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() != ".raw") continue;
    std::string to = f.path().string();
    to.replace(to.size() - 4, 4, ".lzs");
    if (encode_file(f.path().string(), to) < 0) {
      std::fprintf(stderr, "lzh_bench: cannot encode %s\n", f.path().c_str());
      return 1;
    }
  }
  return 0;
}

// One file encoded with threads: seconds, MB/s, the share of positions the
// coding thread found itself, and whether the bytes equal one thread's.
int encode_ahead(const std::string& path, unsigned threads, int runs, const lzh_speculation& g) {
  std::ifstream f(path, std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  lzh_encoder one(1);
  lzh_encoder many(threads);
  many.set_speculation(g);
  memory_sink reference;
  memory_source a(input.data(), input.size());
  one.encode(a, reference);
  lzh_speculation_stats st;
  bool same = true;
  double t = bench::best_seconds(runs, [&] {
    memory_source in(input.data(), input.size());
    memory_sink out;
    codec_result r = many.encode(in, out);
    st = many.last_speculation();
    same = same && out.bytes() == reference.bytes();
    return r.status == codec_status::ok;
  });
  std::printf("%s threads %u: %.3f s %.1f MB/s redone %.1f%% chunks %lld taken %lld %s\n",
              path.c_str(), threads, t, static_cast<double>(input.size()) / t / 1e6,
              st.positions ? 100.0 * static_cast<double>(st.redone) / static_cast<double>(st.positions) : 0.0,
              static_cast<long long>(st.chunks), static_cast<long long>(st.taken),
              same ? "same bytes" : "DIFFERENT BYTES");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "ahead") {
    lzh_speculation g;
    if (argc > 5) g.chunk = std::atoi(argv[5]) << 10;
    if (argc > 6) g.warmup_windows = std::atoi(argv[6]);
    if (argc > 7) g.overrun = std::atoi(argv[7]) << 10;
    if (argc > 8) g.in_flight = static_cast<unsigned>(std::atoi(argv[8]));
    if (argc > 9) g.sparse_step = std::atoi(argv[9]) << 10;
    if (argc > 10) g.dense_span = std::atoi(argv[10]) << 10;
    return encode_ahead(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                        argc > 4 ? std::atoi(argv[4]) : 3, g);
  }
  if (argc > 3 && std::string(argv[1]) == "encode") {
    return encode_file(argv[2], argv[3]) >= 0 ? 0 : 1;
  }
  if (argc > 2 && std::string(argv[1]) == "encode-set") {
    return encode_set(argv[2], (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 64) << 20);
  }
  uint64_t limit = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) << 20;
  work = argc > 2 ? argv[2] : "/tmp/qob-lzh-bench";
  fs::create_directories(work);
  run_corpus("text", "/usr/include", limit);
  run_corpus("binary", "/usr/lib", limit);
  return 0;
}
