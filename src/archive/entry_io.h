// Opening and validating archives, reading and rewriting entries with the
// checks that stop a run.
#pragma once

#include "archive/records.h"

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
