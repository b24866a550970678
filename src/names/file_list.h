// File lists: expanding file arguments against the disk into one sorted
// list of paths, spelled as on the disk with '/' as separator, without
// repeats; and up to four independent directory searches for ordinary files
// under it.
#pragma once

// Fills list[0 .. list_limit-2] with pool copies of the accepted paths and a
// null entry after the last, sorted by name_before (core/ascii.h); a path
// found twice is kept once, paths that differ only in case are all kept.
// Files whose name part equals one of the exclusions (ignoring case) are left
// out; the exclusions are consulted only when exclude1 is given.  longest
// receives the length of the longest path.  An argument that accepts no path
// is the error "Could not open %s"; when the table fills while names remain,
// the warning "Some filenames ignored".  Returns the number of arguments that
// accepted no path, plus one when names were ignored, so that the caller can
// end with the failure status.
// REQUIRES: list has list_limit entries.
int makelist(int count, char** args, char** list, int list_limit, const char* exclude1,
             const char* exclude2, const char* exclude3, int& longest);

constexpr int find_slots = 4;

// what 0: stores pattern in the slot and returns null.  what 1 (pattern is
// ignored): the next path of the slot's search, pattern's directory part as
// the disk spells it followed by the host's name of the file,
// or null at its end.  A pattern that matches nothing is returned once,
// unchanged.  The path lives in the slot's 256-byte buffer until the next
// call on that slot; a path that would not fit is passed over, and a pattern
// of 256 characters or more finds nothing.  A slot outside 0 .. find_slots-1
// gives null.
char* nextfile(int what, const char* pattern, int slot);
