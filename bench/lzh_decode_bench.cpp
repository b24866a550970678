// Throughput of the method-2 decoder, and what its time is spent on.
//
// Measures, on a text corpus (files under /usr/include) and a binary corpus
// (files under /usr/lib), each the concatenation of regular files in sorted
// path order up to a size limit, encoded once by the LZH encoder:
//   - the decoder to /dev/null and to nowhere (null_sink), CRC included as
//     always;
//   - crc16_of alone over the corpus, the share of the CRC in the above;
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

#include "bench_common.h"
#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "host/files.h"

namespace fs = std::filesystem;

namespace {

int runs = 5;
std::string work;
// One decoder for every run, as a command keeps it.
lzh_decoder decoder;

// The bytes of the stream before its end marker.  bsdtar and 7zz report a
// block count of 0 as damage (lhasa does not), so the peers get the stream
// without it; the marker and the padding after it are all zero bits.
uint64_t bytes_before_end_marker(const std::string& stream_path) {
  stream in = std::fopen(stream_path.c_str(), "rb");
  file_source source(in);
  decoder.start(source);
  while (!decoder.done()) decoder.next_chunk();
  uint64_t bits = decoder.bits_consumed() - 16;
  std::fclose(in);
  return (bits + 7) / 8;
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
  uint64_t n = bench::make_corpus(root, limit, raw);
  if (n == 0) {
    std::printf("%s corpus: nothing under %s\n", label, root.c_str());
    return;
  }
  stream in = std::fopen(raw.c_str(), "rb");
  stream out = std::fopen(packed.c_str(), "wb");
  file_source from_raw(in);
  file_sink to_packed(out);
  const uint16_t crc = lzh_encoder().encode(from_raw, to_packed).crc;
  std::fclose(in);
  std::fclose(out);
  std::printf("%s corpus: %llu bytes from %s, %llu packed\n", label,
              static_cast<unsigned long long>(n), root.c_str(),
              static_cast<unsigned long long>(fs::file_size(packed)));

  auto decode_to = [&](bool to_null) {
    return [&, to_null] {
      stream s = std::fopen(packed.c_str(), "rb");
      stream o = to_null ? nullptr : std::fopen("/dev/null", "wb");
      file_source source(s);
      file_sink to_file(o);
      null_sink nowhere;
      byte_sink& sink = to_null ? static_cast<byte_sink&>(nowhere) : to_file;
      codec_result r = decoder.decode(source, sink);
      std::fclose(s);
      if (!to_null) std::fclose(o);
      return r.status == codec_status::ok && r.crc == crc;
    };
  };
  report("lzh decoder to /dev/null", n, bench::best_seconds(runs, decode_to(false)));
  report("lzh decoder to nowhere", n, bench::best_seconds(runs, decode_to(true)));

  std::ifstream whole(raw, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  volatile uint16_t sink = 0;
  report("crc16 alone", n, bench::best_seconds(runs, [&] {
           sink = crc16_of(0, data.data(), data.size());
           return true;
         }));

  if (bench::have("gzip") && bench::shell("gzip -6 -c '" + raw + "' > '" + gz + "'")) {
    report("gzip -d", n, bench::best_seconds(runs, [&] {
             return bench::shell("gzip -d -c '" + gz + "' > /dev/null");
           }));
  }
  bench::wrap_lha(packed, bytes_before_end_marker(packed), n, crc, lha);
  for (const auto& p : bench::lh5_peers(lha)) {
    if (!bench::have(p.tool)) {
      std::printf("  %s: not installed\n", p.tool);
      continue;
    }
    std::string check =
        p.command.substr(0, p.command.find('>')) + "2>/dev/null | cmp -s - '" + raw + "'";
    if (!bench::shell(check)) {
      std::printf("  %-26s %10s\n", p.tool, "wrong output");
      continue;
    }
    report(p.tool, n, bench::best_seconds(runs, [&] { return bench::shell(p.command); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t limit = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) << 20;
  if (argc > 2) runs = std::max(1, std::atoi(argv[2]));
  work = argc > 3 ? argv[3] : "/tmp/qob-lzh-decode-bench";
  fs::create_directories(work);
  run_corpus("text", "/usr/include", limit);
  run_corpus("binary", "/usr/lib", limit);
  return 0;
}
