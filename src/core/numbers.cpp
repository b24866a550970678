/*
 * Accumulates decimal digits up to the first other character, which must be the NUL.
 */
#include "core/numbers.h"

std::optional<uint32_t> parse_number(const char* text) {
  uint32_t value = 0;
  const char* p = text;
  // Unsigned arithmetic wraps: "4294967296" yields 0.
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (*p != '\0') return std::nullopt;
  return value;
}
