// CRC-16/ARC, thirty-two bytes per step.
//
// The plain table method folds one byte at a time: crc = T[(crc ^ b) & 0xFF]
// ^ (crc >> 8), a chain of dependent lookups.  Because the CRC is linear, the
// effect of a byte followed by k zero bytes can be tabled too: T_k[i] is
// T_{k-1}[i] advanced over one more zero byte.  A block of thirty-two bytes,
// with the register folded into its first two, is then the XOR of thirty-two
// lookups, byte j taken from T_{31-j}.  Only two of them depend on the
// register, so the processor runs the rest ahead, side by side; the chain of
// dependent steps is one per block instead of one per byte.  The tail of
// fewer than thirty-two bytes goes the plain way.
// The results are bit-identical to the byte-wise table and to the bit-wise
// reference (tests compare all three).
//
// Thirty-two tables of 256 entries are 16 KiB, computed at compile time:
// half the first-level data cache.  Sixteen tables measured 2.2 GB/s,
// thirty-two 2.9 GB/s on the development machine (bench/crc_bench).

#include "archive/crcdefs.h"

#include <array>
#include <bit>
#include <cstring>

#include "host/console.h"

uint16_t running_crc = 0;

namespace {

constexpr int slices = 32;
using crc_tables = std::array<std::array<uint16_t, 256>, slices>;

constexpr crc_tables make_tables() {
  crc_tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xA001 : v >> 1;
    t[0][i] = static_cast<uint16_t>(v);
  }
  for (int k = 1; k < slices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<uint16_t>(t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8));
  return t;
}

constexpr crc_tables tables = make_tables();
static_assert(tables[0][1] == 0xC0C1 && tables[0][128] == 0xA001 && tables[0][255] == 0x4040);

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The eight lookups for the bytes of w, the first byte in the table for
// first_slice, each later one a table lower.
inline uint16_t fold8(uint64_t w, int first_slice) {
  const auto& t = tables;
  return static_cast<uint16_t>(
      t[first_slice][w & 0xFF] ^ t[first_slice - 1][(w >> 8) & 0xFF] ^
      t[first_slice - 2][(w >> 16) & 0xFF] ^ t[first_slice - 3][(w >> 24) & 0xFF] ^
      t[first_slice - 4][(w >> 32) & 0xFF] ^ t[first_slice - 5][(w >> 40) & 0xFF] ^
      t[first_slice - 6][(w >> 48) & 0xFF] ^ t[first_slice - 7][w >> 56]);
}

}  // namespace

uint16_t crc16(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (; n >= slices; n -= slices, p += slices) {
    const uint64_t a = load_le64(p) ^ crc;
    crc = fold8(a, 31) ^ fold8(load_le64(p + 8), 23) ^ fold8(load_le64(p + 16), 15) ^
          fold8(load_le64(p + 24), 7);
  }
  for (; n > 0; --n) crc = tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint16_t crc16_bytewise(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) crc = tables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint16_t crc16_bitwise(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint16_t crc16_update(const void* data, size_t count) {
  console_poll();
  running_crc = crc16(running_crc, data, count);
  return running_crc;
}
