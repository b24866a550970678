// The console as this host has it: standard streams, the terminal test,
// line input, the current directory and the break (SIGINT) signal.
//
// Breaks.  The signal handler only records a break.  Nothing below the
// commands acts on it: code that may wait or run long asks break_pending
// and stops with an "interrupted" answer, and the command decides, at a
// point where no record is half written, to end the run (with status 2),
// to clean up first, or, while a record it must write whole goes out, to
// let the break go (clear_break).
#pragma once

#include <cstdio>
#include <string>

// True when the stream is a terminal.
bool is_terminal(FILE* stream);

// What a read from standard input gave.
enum class input_result {
  ok,           // a line (or a character) was read
  ended,        // end of input (or an error) with nothing read
  interrupted,  // a break is pending; nothing more was read
};

// Reads one line from standard input into line, without its newline.
input_result read_line(std::string& line);

// The value read_char gives when a break is pending.
constexpr int break_char = -2;
// One character from standard input, EOF, or break_char.
int read_char();

// True once standard input has reached its end.
bool input_ended();

// Discards input typed ahead on a terminal; does nothing otherwise.
void discard_typeahead();

// The current directory, or an empty text on failure.
std::string current_directory();

// Installs the SIGINT handler that records breaks (without SA_RESTART, so a
// wait at a prompt or for a lock returns at once).  Before this a break
// ends the process as the signal's default does.
void install_break_handler();
// True when a break has arrived and was not cleared.
bool break_pending();
// Forgets a pending break.
void clear_break();

// Standard output in binary mode for piped data: a no-op on this host.
void set_stdout_binary(bool binary);
