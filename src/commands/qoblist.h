// l, L, v, V: list one or several archives; and what the other reading
// command (extract) takes over from the listing: the start position, the
// deleted filter and the name that selection sees.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/portable.h"

// args: the argument vector from the archive argument on; n: the number of
// archive arguments (used only under L); patterns: the file arguments that
// select entries (not used under L).
void qoblist(char** args, char* command, int n, std::span<char* const> patterns);

// The space saved as a percentage of orig; 0 when packed exceeds orig.
// Takes the 64-bit totals of a listing as well as one entry's sizes.
uint16_t compression_factor(uint64_t orig, uint64_t packed);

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

// The entry's full path, with its generation suffix when the archive has
// generations on: the name the patterns are matched against.
std::string selection_name(const dir_entry& e, const archive_header& h);
