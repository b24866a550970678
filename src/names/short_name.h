// Short names and the names files get: fixing a name to the 8.3 form the
// archive stores, a host name for an extracted file, generation suffixes.
#pragma once

#include <cstdint>

// The 78 characters allowed in a stored short name.
extern const char legal_chars[];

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
// Appends ";" and gen_number when generations_on.  name must have room for
// 6 more characters.
void add_version_suffix(char* name, bool generations_on, uint16_t gen_number);
