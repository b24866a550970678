// The run-wide settings: what the command line sets once (or the host tells
// once) and every layer reads.  They are the only writable variables at
// file scope in the library besides these two, each documented where it is
// defined: the break flag (host/console.cpp, set by the signal handler) and
// the closing line's stream (core/report.cpp).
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
