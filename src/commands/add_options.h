// The modifier letters of the add command (a, u, T).
#pragma once

#include <cstdint>

struct add_options {
  uint16_t time_only = 0;         // T: only set the archive's date and time
  uint16_t update_only = 0;       // u: replace only older stored copies
  uint16_t new_only = 0;          // n: add names not yet stored
  uint16_t store_only = 0;        // f: method 0
  uint16_t high_compression = 0;  // h: method 2
  uint16_t move_files = 0;        // M: erase the added files afterwards
  uint16_t comment_each = 0;      // c: ask for a comment per added file
  uint16_t archive_comment = 0;   // C: edit the archive comment afterwards
  uint16_t keep_dirs = 1;         // ':' clears: store and compare directories
  uint16_t pack_after = 0;        // P: pack when deleted entries remain
  uint16_t names_from_stdin = 0;  // I: file names from standard input
  uint16_t generations_on = 0;    // '+' sets, '-' clears: for a new archive
  uint16_t import_single = 0;     // z: the files are single-file exports
};

// Fills options from the command string (command letter included) and raises
// quiet_level once per 'q'.  An unknown letter is the fatal "Option %c is
// invalid.", f together with h the fatal "\"f\" and \"h\" can't both be used".
void parse_add_options(const char* command, add_options& options);
