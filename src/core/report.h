// Message reporting and the end of every run.
//
// Every message of qob goes through prterror, every orderly end through
// end_run.
#pragma once

#include <cstdio>

// Reports a message with the "Qob:  " prefix and the severity's label:
//   m message, M continuation (no prefix), w warning, e error,
//   f fatal (ends the run with status 1), F fatal text (returns).
// A message hidden by quiet_level (core/settings.h) returns before anything
// is formatted.  Any other severity is an internal error and ends the run.
void prterror(char severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the closing line and exits with status.  The front end also
// installs it as the break action (the break arrives as status 2).
[[noreturn]] void end_run(int status);

// Where end_run prints the closing line: standard output, until a command
// that prints stored data there (extract with p) moves it to standard error
// for the rest of the run, so that the output holds exactly the stored
// bytes.  Run-wide; nothing moves it back.
void closing_line_to_stderr();

// Prints text as is on standard output whatever quiet_level says; null prints
// nothing.
void put_text(const char* text);
