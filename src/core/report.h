// Message reporting and the end of every run.
//
// Every message of qob goes through prterror, every orderly end through
// end_run: this is the one layer that ends a run.  Below the commands
// nothing calls it; failures travel back as a status (core/status.h) and
// the command decides.
#pragma once

#include <cstdio>

#include "core/status.h"

// Reports a message with the "Qob:  " prefix and the severity's label:
//   m message, M continuation (no prefix), w warning, e error,
//   f fatal (ends the run with status 1), F fatal text (returns).
// A message hidden by quiet_level (core/settings.h) returns before anything
// is formatted.  Any other severity is an internal error and ends the run.
void prterror(char severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The status of a run that a break ended.
constexpr int break_status = 2;

// Whether a run's end prints the closing line.  The answers to "--help" and
// "--version" and the extended help, which scripts read, end without it.
enum class closing { line, none };

// Prints the closing line (unless told not to) and exits with status.
[[noreturn]] void end_run(int status, closing how = closing::line);

// Ends the run over a failure or a break that a lower layer reported:
// interrupted ends it with break_status; a failure prints its message, if
// any, as a fatal one and ends it with status 1.
// REQUIRES: !st.ok().
[[noreturn]] void end_run(const status& st);

// The fatal message: reported as prterror's "F", then the run ends with
// status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where end_run prints the closing line: standard output, until a command
// that prints stored data there (extract with p) moves it to standard error
// for the rest of the run, so that the output holds exactly the stored
// bytes.  Run-wide; nothing moves it back.
void closing_line_to_stderr();

// Prints text as is on standard output whatever quiet_level says; null prints
// nothing.
void put_text(const char* text);
