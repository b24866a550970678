// l, L, v, V: list one or several archives.
#pragma once

#include <cstdint>

// args: the argument vector from the archive argument on; n: the number of
// archive arguments (used only under L).
void qoblist(char** args, char* command, int n);

// The space saved as a percentage of orig; 0 when packed exceeds orig.
uint16_t compression_factor(uint32_t orig, uint32_t packed);
