// Which stored entries the command line's patterns select.
#pragma once

#include <span>

// What selection needs to know of an entry's generations
// (the archive layer gives them for a stored entry).
struct generation_marks {
  bool archive_on = false;  // the archive keeps generations
  bool entry_on = false;    // the entry's generations are enabled
  bool newest = false;      // the entry is its name's newest generation
};

// True when the entry named name is selected by patterns (the file
// arguments after the archive's; none selects everything), with the
// generation rules that marks call for.  Names and patterns are compared
// with ASCII case folded; neither is changed.
bool needed(const char* name, const generation_marks& marks, std::span<char* const> patterns);

// The deleted filter: deleted_mode 0 takes live entries only, 1 every entry,
// 2 or more deleted entries only.
bool passes_deleted_filter(bool deleted, int deleted_mode);
