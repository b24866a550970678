// Numbers typed on the command line.
#pragma once

#include <cstdint>
#include <optional>

// Decimal digits to an unsigned 32-bit value (modulo 2^32); an empty text
// yields 0.  Nothing when any other character is there: the caller reports
// "Invalid number %s".
std::optional<uint32_t> parse_number(const char* text);
