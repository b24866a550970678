// Paths as text: separators, name parts, joining, default extensions.  No
// state between calls.
#pragma once

#include <string>

// Last character of s, or null when s is empty or null.
char* lastptr(char* s);
const char* lastptr(const char* s);

// Last character of s that occurs in set, or null.
const char* last_char_in_set(const char* s, const char* set);

// The character after the last '/' of path; path itself when there is none.
// ':' and '\\' are ordinary characters of names on this host.
char* name_part(char* path);
const char* name_part(const char* path);

// Copies name_part(path) into out (which holds at least 256 bytes); null
// gives an empty text.
void basename(const char* path, char* out);
// Like basename, then cuts out at its last '.'.
void name_stem(const char* path, char* out);

// name when its name part holds a '.', else name followed by ext (ext given
// with its dot).
std::string add_default_ext(const char* name, const char* ext);
