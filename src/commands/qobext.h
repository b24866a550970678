// e, x: extract, test and print stored files.
#pragma once

// Never returns: ends the run with its own status.
[[noreturn]] void qobext(const char* archive, const char* command);
