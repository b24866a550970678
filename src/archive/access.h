// Opening and validating archives, reading and rewriting entries with the
// checks that stop a run, and the names under which entries are shown.
#pragma once

#include "archive/portable.h"

// Reads h and checks it: fatal on inconsistent positions, on a version above
// 2.0, and on the short form unless accept_short.  A version below 2.0 is
// rewritten as 2.0.  Seeks to first_entry_pos and returns that seek's result.
int check_archive_header(archive_header& h, stream s, bool accept_short);

// True when the archive's version is above 2.0.
bool needs_newer_version(const archive_header& h);

// 0, or on a short read or a wrong tag: the fatal "Directory entry in archive
// is invalid." when fatal, else -1.
int read_entry_checked(dir_entry& e, stream s, bool fatal);

// Writes e with breaks ignored meanwhile; a short write is the fatal
// "I/O error or disk full.".
void write_entry_checked(const dir_entry& e, stream s);
// Writes the 56-byte end-of-chain entry at the current position, likewise.
void write_end_entry(stream s);

// The name to show and match: long_name when present and host_system is 0, 1
// or 2, else short_name.  Points into e.
const char* entry_name(const dir_entry& e);

// dir_name and long_name (or short_name) joined.  The result lives in a
// shared buffer until the next call; it is held whole whatever its length.
const char* entry_full_path(const dir_entry& e);

// out = dir + "/" (unless dir is empty or ends in '/') + name; returns out.
// out must hold strlen(dir) + strlen(name) + 2 bytes.
char* join_dir_name(char* out, const char* dir, const char* name);
