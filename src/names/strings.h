// Small string and name routines shared by every command: separators, ASCII
// case folding, joining, default extensions.  No state between calls.
#pragma once

// Last character of s, or null when s is empty.  A null s is the fatal
// "lastptr:  received null pointer".
char* lastptr(char* s);
const char* lastptr(const char* s);

// Last character of s that occurs in set, or null.
const char* last_char_in_set(const char* s, const char* set);

// The character after the last '/' of path; path itself when there is none.
// ':' and '\\' are ordinary characters of names on this host.
char* name_part(char* path);
const char* name_part(const char* path);

// Folds 'A'..'Z' to lower case, in place; every other byte, 0x80..0xFF
// included, stays as it is.
char* str_lower(char* s);

// Compares with only 'A'..'Z' folded (no bits stripped): 0 when equal, else
// the difference of the first differing folded bytes, as unsigned values.
int str_icmp(const char* a, const char* b);
bool str_ieq(const char* a, const char* b);

// The order names are listed in: by their folded bytes, and names that
// differ only in case by their plain bytes, so the order is total.  True
// when a comes before b.
bool name_before(const char* a, const char* b);

// A new pool string holding a followed by b.
char* str_concat(const char* a, const char* b);

// name itself when its name part holds a '.', else name followed by ext
// (ext given with its dot) in a new pool string.
char* add_default_ext(char* name, const char* ext);
const char* add_default_ext(const char* name, const char* ext);

// Plain ASCII character tests and conversions, no locale.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
inline int to_ascii7(int c) { return c & 0x7F; }
inline int to_lower_ascii(int c) { return is_upper(c) ? c + 32 : c; }
