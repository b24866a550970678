#include "archive/crcdefs.h"

#include <array>

#include "host/console.h"

uint16_t running_crc = 0;

namespace {

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1) ? (v >> 1) ^ 0xA001 : v >> 1;
    t[i] = static_cast<uint16_t>(v);
  }
  return t;
}

constexpr std::array<uint16_t, 256> crc_table = make_table();
static_assert(crc_table[1] == 0xC0C1 && crc_table[128] == 0xA001 && crc_table[255] == 0x4040);

}  // namespace

uint16_t crc16(uint16_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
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
