// l, L, v, V: list one or several archives.
#pragma once

#include <span>

#include "host/files.h"

// archives: the archive arguments (all of them are used under L, else only
// the first); patterns: the file arguments that select entries (not used
// under L).
void run_list(file_system& fs, std::span<char* const> archives, const char* command,
              std::span<char* const> patterns);
