// e, x: extract, test and print stored files.
#pragma once

#include <span>

#include "host/files.h"

// patterns: the file arguments that select entries.  Never returns: ends the
// run with its own status.
[[noreturn]] void run_extract(file_system& fs, const char* archive, const char* command,
                              std::span<char* const> patterns);
