// e, x: extract, test and print stored files.
#pragma once

#include <span>

// Never returns: ends the run with its own status.
// patterns: the file arguments that select entries.
[[noreturn]] void run_extract(const char* archive, const char* command, std::span<char* const> patterns);
