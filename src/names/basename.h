// Name parts and short-name fixing, generation suffixes, directory chains.
#pragma once

#include "archive/portable.h"

// The 78 characters allowed in a stored short name.
extern const char legal_chars[];

// Copies name_part(path) into out (which holds at least 256 bytes).
void basename(const char* path, char* out);
// Like basename, then cuts out at its last '.'.
void name_stem(const char* path, char* out);
// Maps one name component onto legal_chars, in place.
void fix_component(char* s);
// Writes the short name of path into out (at least 13 bytes): at most 8
// characters, '.', at most 3.
void fix_name(const char* path, char* out);
// The name an extracted file gets: name itself, unless this host cannot
// hold it (empty, ".", ".." or containing "/"), when it is replaced by the
// short form fix_name gives its last component.  name is in a buffer of at
// least 13 bytes; the result is that buffer.
char* fix_host_name(char* name);
// Appends ";" and the generation number when generations are enabled for e.
// name must have room for 6 more characters.
void add_version_suffix(char* name, const dir_entry& e);

// Paths handed to make_dirs are at most this long.
constexpr unsigned make_dirs_limit = 259;
// Creates every missing directory of path, its last component included;
// path is cut down while it works.  Returns false when path is too long.
bool make_dirs(char* path);
