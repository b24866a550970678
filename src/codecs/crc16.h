// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR): the one
// checksum of file data and of directory entries.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-16 of data[0, n) continued from crc, the CRC of the bytes
// before them (0 for none): carry-less multiplication where the processor
// has it, table slices elsewhere.
uint16_t crc16_of(uint16_t crc, const void* data, size_t n);

// A running CRC-16: a value, zero when made, that each update extends over
// more bytes.
//
//   crc16 crc;
//   crc.update(block, n);   // as often as there are blocks
//   crc.value();            // the CRC of all of them, in order
class crc16 {
 public:
  constexpr crc16() = default;
  // Continues a CRC whose bytes so far gave value.
  constexpr explicit crc16(uint16_t value) : value_(value) {}

  void update(const void* data, size_t n) { value_ = crc16_of(value_, data, n); }
  constexpr uint16_t value() const { return value_; }

 private:
  uint16_t value_ = 0;
};

// The portable path of crc16_of (table slices), which it takes where the
// processor lacks carry-less multiplication; for tests and benchmarks.
uint16_t crc16_sliced(uint16_t crc, const void* data, size_t n);

// The same, one table lookup per byte: the plain table method, kept for
// tests and benchmarks.
uint16_t crc16_bytewise(uint16_t crc, const void* data, size_t n);

// Bit-by-bit reference implementation, for tests.
uint16_t crc16_bitwise(uint16_t crc, const void* data, size_t n);
