// The match finder run ahead in chunks against the single finder, on inputs
// grown from the fuzzer's bytes: a period of them repeated with a byte
// changed now and then, which keeps long-lived nodes in the trie so that
// many chunks are redone.  Chunks are small and the warm-up short; any
// position whose match differs, or (for one input in two) a stream whose
// bytes differ from one thread's, aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzh_parallel.h"

namespace {

std::vector<uint8_t> encoded(const std::vector<uint8_t>& input, unsigned threads,
                             const lzh_speculation& g) {
  lzh_encoder encoder(threads);
  encoder.set_speculation(g);
  memory_source in(input.data(), input.size());
  memory_sink out;
  if (encoder.encode(in, out).status != codec_status::ok) std::abort();
  return out.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  lzh_speculation g;
  g.chunk = 8192 * (1 + data[0] % 2);
  g.warmup_windows = 1 + data[1] % 2;
  g.overrun = 2048 << (data[1] / 2 % 2);
  g.dense_span = 4096 << (data[2] / 3 % 2);
  g.dense_step = 512 << (data[2] % 3);
  g.sparse_step = 4096;
  g.threshold = 16384;
  g.workers = 2;
  const size_t n = 16385 + (size_t{data[3]} << 7);
  const uint8_t* period = data + 4;
  const size_t period_size = size - 4;
  std::vector<uint8_t> input(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = period_size ? period[i % period_size] : 0;
    if (period_size && i % 4093 == 0) b ^= period[(i / 4093) % period_size];
    input[i] = b;
  }
  if (check_speculation(input, g).first_difference != -1) std::abort();
  if ((data[0] & 0x80) && encoded(input, 2, g) != encoded(input, 1, g)) std::abort();
  return 0;
}
