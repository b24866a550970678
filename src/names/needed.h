// Which stored entries the command line's patterns select.
#pragma once

#include "archive/portable.h"

// True when the entry named name is selected by the patterns in arg_vector
// from first_file_arg on (none selects everything), with the generation rules
// of the archive header h.  Names and patterns are compared with ASCII case
// folded; neither is changed.
bool needed(const char* name, const dir_entry& e, const archive_header& h);

// True when name matches pattern ('*' and '?'), ASCII case folded.
bool wildcard_match(const char* name, const char* pattern);

// Whether pattern is a letter range "?-?", and whether name begins with a
// letter of the range (bounds included, ASCII case folded on both sides,
// compared as unsigned bytes).
bool is_letter_range(const char* pattern);
bool in_letter_range(const char* name, const char* range);
