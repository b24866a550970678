// The wildcard patterns of the command line: '*' and '?', and letter ranges.
#pragma once

// True when name matches pattern ('*' and '?'), ASCII case folded.
bool wildcard_match(const char* name, const char* pattern);

// Whether pattern is a letter range "?-?", and whether name begins with a
// letter of the range (bounds included, ASCII case folded on both sides,
// compared as unsigned bytes).
bool is_letter_range(const char* pattern);
bool in_letter_range(const char* name, const char* range);
