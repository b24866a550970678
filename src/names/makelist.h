// Expanding file arguments against the disk into one sorted list of paths,
// spelled as on the disk with '/' as separator, without repeats.
#pragma once

// Fills list[0 .. list_limit-2] with pool copies of the accepted paths and a
// null entry after the last, sorted by name_before (core/ascii.h); a path
// found twice is kept once, paths that differ only in case are all kept.
// Files whose name part equals one of the exclusions (ignoring case) are left
// out; the exclusions are consulted only when exclude1 is given.  longest
// receives the length of the longest path.  An argument that accepts no path
// is the error "Could not open %s"; when the table fills while names remain,
// the warning "Some filenames ignored".  Returns the number of arguments that
// accepted no path, so that the caller can end with the failure status.
// REQUIRES: list has list_limit entries.
int makelist(int count, char** args, char** list, int list_limit, const char* exclude1,
             const char* exclude2, const char* exclude3, int& longest);
