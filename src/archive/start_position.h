// The "@" modifier of the reading commands (list, extract): where to start
// reading an archive whose header or first entries are lost.
#pragma once

#include <cstdint>

#include "core/status.h"

// The "@" modifier, read from the rest of the modifier string.
struct start_position {
  int32_t pos = 0;     // of the first entry to read; 0: none (the header is read)
  int32_t offset = 0;  // the real position of the first entry's data; 0: none
};
// text follows the "@": "pos" or "pos,offset".  A part that is no number is
// the failure "Invalid number %s" (the offset is read first).
status read_start_position(const char* text, start_position& at);
// "Starting at %ld (offset %ld)" at severity m.
void report_start_position(const start_position& at);
