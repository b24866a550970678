// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR): the one
// checksum of file data and of directory entries.
#pragma once

#include <cstddef>
#include <cstdint>

// The shared register: callers zero it before a file's data or an entry and
// read it afterwards.
extern uint16_t running_crc;

// Folds data[0, count) into running_crc and returns the new value.  Calls
// console_poll first.
uint16_t crc16_update(const void* data, size_t count);

// Returns the CRC-16 of data[0, n) continued from crc, without touching
// running_crc.  The worker behind crc16_update: carry-less multiplication
// where the processor has it, table slices elsewhere.
uint16_t crc16(uint16_t crc, const void* data, size_t n);

// The portable path of crc16 (table slices), which crc16 takes where the
// processor lacks carry-less multiplication; for tests and benchmarks.
uint16_t crc16_sliced(uint16_t crc, const void* data, size_t n);

// The same, one table lookup per byte: the plain table method, kept for
// tests and benchmarks.
uint16_t crc16_bytewise(uint16_t crc, const void* data, size_t n);

// Bit-by-bit reference implementation, for tests.
uint16_t crc16_bitwise(uint16_t crc, const void* data, size_t n);
