// The "@" modifier of the reading commands (list, extract): where to start
// reading an archive whose header or first entries are lost.
#pragma once

#include <cstdint>

// The "@" modifier, read from the rest of the modifier string.
struct start_position {
  int32_t pos = 0;     // of the first entry to read; 0: none (the header is read)
  int32_t offset = 0;  // the real position of the first entry's data; 0: none
};
// text follows the "@": "pos" or "pos,offset"; the comma is cut out in place.
// A bad number is parse_number's fatal report.
start_position read_start_position(char* text);
// "Starting at %ld (offset %ld)" at severity m.
void report_start_position(const start_position& at);
