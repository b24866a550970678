// The run-wide settings: what the command line sets once (or the host tells
// once) and every layer reads.  They are the only writable variables at
// file scope in the library besides these three, each documented where it is
// defined: the break flag (host/console.cpp, set by the signal handler),
// the closing line's stream (core/report.cpp) and the room left for writes
// to the archive being added to (host/files.cpp).
#pragma once

#include <cstdint>

// How much prterror (core/report.h) hides: raised by one for each "q"
// modifier, each step hiding one more severity (1 messages, 2 warnings too,
// 3 non-fatal errors too).  0 at the start of a run.
extern int16_t quiet_level;

// Whether standard output and standard error are terminals, asked once as
// the program starts: messages are flushed at once on a terminal, and names
// shown there have their control bytes replaced (names/shown_name.h).
struct terminal_streams {
  bool out;
  bool err;
};
extern const terminal_streams terminals;

// How many threads a command may code files on: the front end sets it once,
// from QOB_THREADS when that holds a number from 1 up, else to the
// processors this process may run on.  1 runs every command on the one
// thread that reads the command line, exactly as a build without threads
// would.  1 until the front end sets it.
extern unsigned thread_count;
