// c: change the comments of entries and of the archive.
#pragma once

#include <span>

#include "host/files.h"

// The c command; every letter after the first must be 'A'.  patterns: the
// file arguments that select entries.
void run_comment(file_system& fs, const char* archive, const char* command,
                 std::span<char* const> patterns);
