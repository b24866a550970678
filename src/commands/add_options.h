// The modifier letters of the add command (a, u, T).
#pragma once

#include "core/status.h"

struct add_options {
  int time_only = 0;         // T: only set the archive's date and time
  int update_only = 0;       // u: replace only older stored copies
  int new_only = 0;          // n: add names not yet stored
  int store_only = 0;        // f: method 0
  int high_compression = 0;  // h: method 2
  int move_files = 0;        // M: erase the added files afterwards
  int comment_each = 0;      // c: ask for a comment per added file
  int archive_comment = 0;   // C: edit the archive comment afterwards
  int keep_dirs = 1;         // ':' clears: store and compare directories
  int pack_after = 0;        // P: pack when deleted entries remain
  int names_from_stdin = 0;  // I: file names from standard input
  int recurse = 0;           // r: walk the directories the arguments name
  int generations_on = 0;    // '+' sets, '-' clears: for a new archive
  int import_single = 0;     // z: the files are single-file exports
};

// Fills options from the command string (command letter included) and raises
// quiet_level once per 'q'.  An unknown letter fails with "Option %c is
// invalid.", f together with h with "\"f\" and \"h\" can't both be used".
status parse_add_options(const char* command, add_options& options);
