// Which stored entries the command line's patterns select.
#pragma once

#include "archive/portable.h"

// True when the entry named name is selected by the patterns in arg_vector
// from first_file_arg on (none selects everything), with the generation rules
// of the archive header h.  Lower-cases name and every examined pattern in
// place.
bool needed(char* name, const dir_entry& e, const archive_header& h);

// True when name matches pattern ('*', '?', and the "?-?" letter range).
bool wildcard_match(const char* name, const char* pattern);
