// CRC-16/ARC: by carry-less multiplication where the processor has it, else
// by thirty-two table slices.  Both are bit-identical to the byte-wise table
// and to the bit-wise reference; the tests compare all of them at every
// length and offset.
//
// Table slices.  The plain table method folds one byte at a time, crc =
// T[(crc ^ b) & 0xFF] ^ (crc >> 8), a chain of dependent lookups.  Because
// the CRC is linear, the effect of a byte followed by k zero bytes can be
// tabled too: T_k[i] is T_{k-1}[i] advanced over one more zero byte.  A block
// of thirty-two bytes, with the register folded into its first two, is then
// the XOR of thirty-two lookups, byte j taken from T_{31-j}.  Only two of
// them depend on the register, so the processor runs the rest ahead; the
// chain of dependent steps is one per block instead of one per byte.  The
// tables are 16 KiB, computed at compile time.
//
// Carry-less multiplication.  A 16-bit CRC with polynomial P is a 32-bit
// CRC with polynomial P * x^16 whose register keeps its upper half 0 in the
// reflected bit order used here, so the standard folding method for
// reflected 32-bit CRCs applies unchanged: four 128-bit accumulators are
// each multiplied by x^(512 +- 32) mod P and XORed into the data 64 bytes
// further on, then folded into one, reduced to 64 bits and brought to 32 by
// a Barrett reduction.  The fold constants are computed at compile time;
// a static_assert checks the computation against the published CRC-32
// constants.  Whole 16-byte blocks go this way, the tail through the tables.
//
// bench/crc_bench on the development machine (one core, 64 MiB): one lookup
// per byte 0.37 GB/s, sixteen slices 2.2 GB/s, thirty-two slices 2.9 GB/s,
// carry-less multiplication 9.8 GB/s.

#include "codecs/crc16.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QOB_CRC_CLMUL 1
#endif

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

// The register advanced over the thirty-two bytes at p.
inline uint16_t fold_block(uint16_t crc, const uint8_t* p) {
  return fold8(load_le64(p) ^ crc, 31) ^ fold8(load_le64(p + 8), 23) ^
         fold8(load_le64(p + 16), 15) ^ fold8(load_le64(p + 24), 7);
}

#if QOB_CRC_CLMUL

// Polynomial arithmetic over GF(2) for the constants, in plain (not
// reflected) bit order: bit i is the coefficient of x^i.
constexpr uint64_t reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (v >> i & 1) r |= uint64_t{1} << (bits - 1 - i);
  return r;
}

// x^n mod p, p of degree 32.
constexpr uint64_t x_pow_mod(int n, uint64_t p) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32 & 1) r ^= p;
  }
  return r;
}

// x^64 div p, p of degree 32.
constexpr uint64_t x64_div(uint64_t p) {
  uint64_t r = 0, q = 0;
  for (int bit = 64; bit >= 0; --bit) {
    r = r << 1 | (bit == 64 ? 1 : 0);
    if (r >> 32 & 1) {
      r ^= p;
      q |= uint64_t{1} << bit;
    }
  }
  return q;
}

// The multiplier that moves a 64-bit lane over n bits, in the reflected
// domain.
constexpr uint64_t fold_constant(int n, uint64_t p) { return reflect(x_pow_mod(n, p), 32) << 1; }

// Checked against the published constants of the reflected CRC-32.
static_assert(fold_constant(4 * 128 + 32, 0x104C11DB7) == 0x154442BD4);
static_assert(fold_constant(4 * 128 - 32, 0x104C11DB7) == 0x1C6E41596);
static_assert(fold_constant(64, 0x104C11DB7) == 0x163CD6124);
static_assert(reflect(x64_div(0x104C11DB7), 33) == 0x1F7011641);

// 0x8005 (x^16 + x^15 + x^2 + 1) times x^16.
constexpr uint64_t poly32 = uint64_t{0x18005} << 16;
constexpr uint64_t k1 = fold_constant(4 * 128 + 32, poly32);
constexpr uint64_t k2 = fold_constant(4 * 128 - 32, poly32);
constexpr uint64_t k3 = fold_constant(128 + 32, poly32);
constexpr uint64_t k4 = fold_constant(128 - 32, poly32);
constexpr uint64_t k5 = fold_constant(64, poly32);
constexpr uint64_t poly_reflected = reflect(poly32, 33);
constexpr uint64_t mu = reflect(x64_div(poly32), 33);

#define QOB_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QOB_CLMUL_TARGET inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x advanced over 128 bits and XORed with next.
QOB_CLMUL_TARGET inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// REQUIRES: n >= 64 and n a multiple of 16.
QOB_CLMUL_TARGET uint16_t crc16_clmul(uint16_t crc, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(static_cast<long long>(k2), static_cast<long long>(k1));
  const __m128i k3k4 = _mm_set_epi64x(static_cast<long long>(k4), static_cast<long long>(k3));
  __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(crc));
  __m128i x2 = load128(p + 16);
  __m128i x3 = load128(p + 32);
  __m128i x4 = load128(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x1 = fold128(x1, k1k2, load128(p));
    x2 = fold128(x2, k1k2, load128(p + 16));
    x3 = fold128(x3, k1k2, load128(p + 32));
    x4 = fold128(x4, k1k2, load128(p + 48));
  }
  x1 = fold128(x1, k3k4, x2);
  x1 = fold128(x1, k3k4, x3);
  x1 = fold128(x1, k3k4, x4);
  for (; n >= 16; n -= 16, p += 16) x1 = fold128(x1, k3k4, load128(p));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_clmulepi64_si128(x1, _mm_set_epi64x(0, static_cast<long long>(k5)), 0x00);
  x1 = _mm_xor_si128(x1, t);

  // Barrett reduction to 32 bits, whose lower half is the CRC-16.
  const __m128i pm = _mm_set_epi64x(static_cast<long long>(mu), static_cast<long long>(poly_reflected));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, pm, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, pm, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint16_t>(_mm_extract_epi32(x1, 1));
}

// The C runtime fills in the processor's features before any constructor
// runs; asking is two loads, and nothing of ours is written.
inline bool processor_has_clmul() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif  // QOB_CRC_CLMUL

}  // namespace

uint16_t crc16_sliced(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (; n >= slices; n -= slices, p += slices) crc = fold_block(crc, p);
  for (; n > 0; --n) crc = tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint16_t crc16_of(uint16_t crc, const void* data, size_t n) {
#if QOB_CRC_CLMUL
  if (n >= 64 && processor_has_clmul()) {
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t bulk = n & ~size_t{15};
    crc = crc16_clmul(crc, p, bulk);
    return crc16_sliced(crc, p + bulk, n - bulk);
  }
#endif
  return crc16_sliced(crc, data, n);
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
