// l, L, v, V: list one or several archives.
#pragma once

#include <span>

// args: the argument vector from the archive argument on; n: the number of
// archive arguments (used only under L); patterns: the file arguments that
// select entries (not used under L).
void run_list(char** args, char* command, int n, std::span<char* const> patterns);
