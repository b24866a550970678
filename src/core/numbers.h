// Numbers typed on the command line.
#pragma once

#include <cstdint>

// Decimal digits to an unsigned 32-bit value (modulo 2^32); any other
// character is the fatal "Invalid number %s".  An empty text yields 0.
uint32_t parse_number(const char* text);
