// The inputs of the run-ahead finder's fuzz target, grown from the fuzzer's
// bytes, shared with the test that replays its seed corpus: the geometry
// from the first three bytes, the length from the fourth, and the rest as a
// period repeated with a byte changed now and then, which keeps long-lived
// nodes in the trie so that many chunks are redone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/lzh_parallel.h"

namespace qobtest {

struct ahead_case {
  lzh_speculation geometry;
  std::vector<uint8_t> input;
  bool compare_streams = false;  // also encode with and without threads
};

// False for fewer than 4 bytes.
inline bool ahead_case_from(const uint8_t* data, size_t size, ahead_case& c) {
  if (size < 4) return false;
  lzh_speculation& g = c.geometry;
  g.chunk = 8192 * (1 + data[0] % 2);
  g.warmup_windows = 1 + data[1] % 2;
  g.overrun = 2048 << (data[1] / 2 % 2);
  g.dense_span = 4096 << (data[2] / 3 % 2);
  g.dense_step = 512 << (data[2] % 3);
  g.sparse_step = 4096;
  g.threshold = 16384;
  g.workers = 2;
  c.compare_streams = (data[0] & 0x80) != 0;
  const size_t n = 16385 + (size_t{data[3]} << 7);
  const uint8_t* period = data + 4;
  const size_t period_size = size - 4;
  c.input.assign(n, 0);
  for (size_t i = 0; i < n && period_size; ++i) {
    uint8_t b = period[i % period_size];
    if (i % 4093 == 0) b ^= period[(i / 4093) % period_size];
    c.input[i] = b;
  }
  return true;
}

}  // namespace qobtest
