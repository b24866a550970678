// One large file coded from a file to a file, with the host's reads and
// writes on the coder's thread and with them beside it (read_ahead_source,
// write_behind_sink): what the overlap gains for extract (the decoders,
// methods 1 and 2) and for add (the encoders) of one big file.
//
// The corpus is the text corpus of the coder benchmarks (files under
// /usr/include, concatenated).  Each case runs in turn with and without the
// overlap, pairs alternating, and the median of each is given with the
// ratio.  The output goes to a file in the scratch directory, the page cache
// taking it as a real extraction's does.
//
// Usage: overlap_bench [MEGABYTES [PAIRS]]   (defaults 32 and 9)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "codecs/byte_io.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_encode.h"
#include "codecs/overlapped_io.h"

namespace {

struct coding {
  const char* name;
  std::string input;  // the file read
  // Codes in to out; false on failure.
  std::function<bool(byte_source& in, byte_sink& out)> run;
};

double seconds_of(const coding& c, const std::string& output, bool overlap) {
  std::FILE* in = std::fopen(c.input.c_str(), "rb");
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (!in || !out) return -1;
  static char in_buffer[64 * 1024], out_buffer[128 * 1024];
  std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer);
  std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
  const auto start = std::chrono::steady_clock::now();
  bool ok;
  {
    file_source from(in);
    file_sink to(out);
    if (overlap) {
      read_ahead_source ahead(from, UINT64_MAX);
      write_behind_sink behind(to);
      ok = c.run(ahead, behind) && behind.finish();
    } else {
      ok = c.run(from, to);
    }
  }
  ok = std::fclose(out) == 0 && ok;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fclose(in);
  return ok ? took.count() : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string dir = "overlap_bench.tmp";
  std::filesystem::create_directories(dir);
  const std::string plain = dir + "/text", m1 = dir + "/text.m1", m2 = dir + "/text.m2";
  const uint64_t size = bench::make_corpus("/usr/include", mib << 20, plain);

  lzw_encoder lzw_enc;
  lzh_encoder lzh_enc;
  lzw_decoder lzw_dec;
  lzh_decoder lzh_dec;
  auto status_ok = [](codec_status s) { return s == codec_status::ok; };
  const coding encode1{"add, method 1 (encode)", plain,
                       [&](byte_source& in, byte_sink& out) { return status_ok(lzw_enc.encode(in, out).status); }};
  const coding encode2{"add, method 2 (encode)", plain,
                       [&](byte_source& in, byte_sink& out) { return status_ok(lzh_enc.encode(in, out).status); }};
  // The compressed files the decoders read.
  if (seconds_of(encode1, m1, false) < 0 || seconds_of(encode2, m2, false) < 0) return 1;
  const std::vector<coding> cases = {
      {"x, method 1 (decode)", m1,
       [&](byte_source& in, byte_sink& out) { return status_ok(lzw_dec.decode(in, out).status); }},
      {"x, method 2 (decode)", m2,
       [&](byte_source& in, byte_sink& out) { return status_ok(lzh_dec.decode(in, out).status); }},
      encode1,
      encode2,
  };

  std::printf("%llu bytes of text, %d pairs; median wall seconds\n\n",
              static_cast<unsigned long long>(size), pairs);
  std::printf("| case | on its thread | read and written beside it | gain |\n|---|---:|---:|---:|\n");
  for (const coding& c : cases) {
    std::vector<double> alone, beside;
    for (int i = 0; i < pairs; ++i) {
      for (bool overlap : i % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
        const double t = seconds_of(c, dir + "/out", overlap);
        if (t < 0) return 1;
        (overlap ? beside : alone).push_back(t);
      }
    }
    std::printf("| %s | %.4f | %.4f | %.2fx |\n", c.name, median(alone), median(beside),
                median(alone) / median(beside));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
