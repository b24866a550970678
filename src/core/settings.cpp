#include "core/settings.h"

#include <unistd.h>

int16_t quiet_level = 0;

unsigned thread_count = 1;

// Neither stream changes what it is during a run.
const terminal_streams terminals = {isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
