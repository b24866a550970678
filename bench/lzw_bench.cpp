// Throughput of the method-1 coders beside the usual peers.
//
// Measures, on a text corpus (files under /usr/include) and a binary corpus
// (files under /usr/lib), each made by concatenating regular files in sorted
// path order up to a size limit:
//   - lzw_encoder: file to /dev/null, with the input's CRC;
//   - lzw_decoder: stream to nowhere (null_sink) with its CRC, as the test
//     command does, by the fast path and by the reference;
//   - compress -b13, compress (default 16 bits), gzip -6 and their decoders,
//     run as processes reading the same file and writing to /dev/null.
// Speeds are megabytes (10^6) of uncompressed data per second, the best of
// several runs; ratios compare qob's speed with each peer's.  The encoder
// and compress -b13 are also run in turn, round by round, and their median
// speeds and the median of the rounds' ratios printed: on a shared machine
// the best of each, taken at different moments, can mislead.
//
// Usage: lzw_bench [MEGABYTES_PER_CORPUS [RUNS]]   (defaults 64 and 3)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_encode.h"
#include "host/files.h"

namespace fs = std::filesystem;

namespace {

int runs = 3;

// Concatenates regular files under root, in sorted order, up to limit bytes.
void make_corpus(const fs::path& root, const fs::path& target, uintmax_t limit) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::ofstream out(target, std::ios::binary);
  uintmax_t written = 0;
  std::vector<char> chunk(1 << 16);
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (written < limit && in) {
      in.read(chunk.data(), static_cast<std::streamsize>(std::min<uintmax_t>(chunk.size(), limit - written)));
      out.write(chunk.data(), in.gcount());
      written += static_cast<uintmax_t>(in.gcount());
    }
    if (written >= limit) break;
  }
}

double best_seconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a and b in turn, each round starting with the other: the median
// times of each and the median of the rounds' ratios b ÷ a, which a shared
// machine disturbs less than the best of each run alone.
struct paired {
  double a_seconds, b_seconds, ratio;
};

paired paired_seconds(const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> ta, tb, ratios;
  for (int r = 0; r < runs; ++r) {
    double x, y;
    if (r % 2 == 0) {
      x = seconds_of(a);
      y = seconds_of(b);
    } else {
      y = seconds_of(b);
      x = seconds_of(a);
    }
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(y / x);
  }
  return {median(ta), median(tb), median(ratios)};
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

struct measure {
  std::string name;
  double mbps;
};

void report(const char* what, double size, const std::vector<measure>& rows) {
  std::printf("  %s\n", what);
  for (const measure& m : rows) {
    std::printf("    %-22s %8.1f MB/s", m.name.c_str(), m.mbps);
    if (&m != &rows[0]) std::printf("   qob is %.2fx", rows[0].mbps / m.mbps);
    std::printf("\n");
  }
  (void)size;
}

void bench_corpus(const char* label, const fs::path& root, uintmax_t limit, const fs::path& dir) {
  fs::path raw = dir / (std::string(label) + ".raw");
  fs::path packed = dir / (std::string(label) + ".lzw");
  make_corpus(root, raw, limit);
  double size = static_cast<double>(fs::file_size(raw));
  double mb = size / 1e6;

  // One coder of each kind for every run, as a command keeps them.
  lzw_encoder encoder;
  lzw_decoder decoder;
  uint16_t file_crc = 0;
  auto compress_to = [&](const char* target) {
    FILE* in = std::fopen(raw.c_str(), "rb");
    FILE* out = std::fopen(target, "wb");
    file_source source(in);
    file_sink sink(out);
    file_crc = encoder.encode(source, sink).crc;
    std::fclose(in);
    std::fclose(out);
  };
  compress_to(packed.c_str());
  // To /dev/null, as the peers write.
  double lzc_s = best_seconds([&] { compress_to("/dev/null"); });
  double packed_size = static_cast<double>(fs::file_size(packed));

  auto decode_with = [&](lzw_decoder::path which) {
    return best_seconds([&] {
      FILE* in = std::fopen(packed.c_str(), "rb");
      file_source source(in);
      null_sink nowhere;
      codec_result r = decoder.decode(source, nowhere, UINT64_MAX, which);
      if (r.status != codec_status::ok || r.crc != file_crc) {
        std::fprintf(stderr, "lzw_decoder failed on %s\n", label);
        std::exit(1);
      }
      std::fclose(in);
    });
  };
  double lzd_s = decode_with(lzw_decoder::path::fast);
  double lzd_ref_s = decode_with(lzw_decoder::path::reference);

  std::string r = raw.string(), d = dir.string();
  shell("compress -b13 -c " + r + " > " + d + "/b13.Z");
  shell("compress -c " + r + " > " + d + "/b16.Z");
  shell("gzip -6 -c " + r + " > " + d + "/g6.gz");
  auto timed = [&](const std::string& cmd) {
    return mb / best_seconds([&] { shell(cmd + " > /dev/null"); });
  };

  std::printf("%s corpus: %.1f MB from %s; lzw %.1f%%, compress -b13 %.1f%%, compress %.1f%%, gzip -6 %.1f%%\n",
              label, mb, root.c_str(), 100 * packed_size / size,
              100 * static_cast<double>(fs::file_size(dir / "b13.Z")) / size,
              100 * static_cast<double>(fs::file_size(dir / "b16.Z")) / size,
              100 * static_cast<double>(fs::file_size(dir / "g6.gz")) / size);
  report("compression", size,
         {{"qob lzw encoder", mb / lzc_s},
          {"compress -b13", timed("compress -b13 -c " + r)},
          {"compress", timed("compress -c " + r)},
          {"gzip -6", timed("gzip -6 -c " + r)}});
  paired p = paired_seconds([&] { compress_to("/dev/null"); },
                            [&] { shell("compress -b13 -c " + r + " > /dev/null"); });
  std::printf("    paired, %d rounds: qob %.1f MB/s, compress -b13 %.1f MB/s (medians), "
              "qob is %.2fx (median of the rounds)\n",
              runs, mb / p.a_seconds, mb / p.b_seconds, p.ratio);
  report("decompression", size,
         {{"qob lzw decoder (CRC)", mb / lzd_s},
          {"qob lzw reference", mb / lzd_ref_s},
          {"uncompress (-b13)", timed("uncompress -c " + d + "/b13.Z")},
          {"uncompress", timed("uncompress -c " + d + "/b16.Z")},
          {"gzip -d", timed("gzip -d -c " + d + "/g6.gz")}});
}

}  // namespace

int main(int argc, char** argv) {
  uintmax_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  if (argc > 2) runs = std::max(1, std::atoi(argv[2]));
  char tmpl[] = "/tmp/lzw_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  bench_corpus("text", "/usr/include", megabytes << 20, dir);
  bench_corpus("binary", "/usr/lib", megabytes << 20, dir);
  fs::remove_all(dir);
  return 0;
}
