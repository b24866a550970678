// CRC-16 throughput on one core.
//
// Measures, over 64 MiB of seeded pseudo-random bytes (the same every run):
//   crc16_of      one call over the whole buffer
//   crc16 blocks  a register updated in 16648-byte blocks, as the block
//                 copy folds data
//   unaligned     crc16_of starting one byte into the buffer, odd length
//   sliced        the table-slice path (processors without carry-less
//                 multiplication)
//   bytewise      the plain one-lookup-per-byte table method
//   bitwise       the bit-by-bit reference over the first 4 MiB
// Each figure is the best of five runs, in GB/s (10^9 bytes per second).
// Usage: crc_bench [MiB]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/crc16.h"

namespace {

std::vector<uint8_t> make_data(size_t size) {
  std::vector<uint8_t> data(size);
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  return data;
}

template <typename F>
double best_gbps(size_t bytes, F&& run) {
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double gbps = static_cast<double>(bytes) / took.count() / 1e9;
    if (gbps > best) best = gbps;
  }
  return best;
}

volatile uint16_t sink;

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t size = mib << 20;
  const std::vector<uint8_t> data = make_data(size);

  double whole = best_gbps(size, [&] { sink = crc16_of(0, data.data(), data.size()); });
  double blocks = best_gbps(size, [&] {
    crc16 crc;
    for (size_t at = 0; at < size; at += 16648)
      crc.update(data.data() + at, std::min<size_t>(16648, size - at));
    sink = crc.value();
  });
  double unaligned = best_gbps(size - 2, [&] { sink = crc16_of(0, data.data() + 1, size - 2); });
  double sliced = best_gbps(size, [&] { sink = crc16_sliced(0, data.data(), data.size()); });
  double bytewise = best_gbps(size, [&] { sink = crc16_bytewise(0, data.data(), data.size()); });
  const size_t small = std::min<size_t>(size, 4u << 20);
  double bitwise = best_gbps(small, [&] { sink = crc16_bitwise(0, data.data(), small); });

  std::printf("crc16_of      %6.2f GB/s\n", whole);
  std::printf("crc16 blocks  %6.2f GB/s\n", blocks);
  std::printf("unaligned     %6.2f GB/s\n", unaligned);
  std::printf("sliced        %6.2f GB/s\n", sliced);
  std::printf("bytewise      %6.2f GB/s\n", bytewise);
  std::printf("bitwise       %6.2f GB/s\n", bitwise);
  std::printf("check         %04X (crc16_of the %zu MiB)\n", crc16_of(0, data.data(), size), mib);
  return 0;
}
