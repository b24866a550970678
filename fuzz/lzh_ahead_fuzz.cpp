// The match finder run ahead in chunks against the single finder, on inputs
// grown from the fuzzer's bytes (support/ahead_input.h): small chunks, short
// warm-ups, and periodic data that keeps many chunks from being proved at
// once, so that the redo path runs in most inputs.  A position whose match
// differs, or (for one input in two) a stream whose bytes differ from one
// thread's, aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzh_parallel.h"
#include "support/ahead_input.h"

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
  qobtest::ahead_case c;
  if (!qobtest::ahead_case_from(data, size, c)) return 0;
  if (check_speculation(c.input, c.geometry).first_difference != -1) std::abort();
  if (c.compare_streams && encoded(c.input, 2, c.geometry) != encoded(c.input, 1, c.geometry)) {
    std::abort();
  }
  return 0;
}
