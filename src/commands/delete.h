// D, U, g: delete and undelete stored files, set generation limits.
#pragma once

#include <span>

#include "host/files.h"

// mode: 1 delete, 0 undelete, 2 generation settings; patterns: the file
// arguments that select entries.
void run_delete(file_system& fs, const char* archive, const char* command, int mode,
                std::span<char* const> patterns);
