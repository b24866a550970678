// The console as this host has it: standard streams, the terminal test,
// line input, the current directory and the break (SIGINT) signal.
//
// A break is recorded by the signal handler and acted on at the next safe
// point: break_check (called from console_poll, the stream wrappers and the
// line reader) runs the installed break action there, never inside the
// signal handler, so a break never interrupts a half-written record or a
// stream in the middle of an update.
#pragma once

#include <cstdio>
#include <string>

// True when the stream is a terminal.
bool is_terminal(FILE* stream);

// Reads one line from standard input into line, without its newline.
// Returns false at end of input (or on an error) with nothing read.
// A break while waiting is acted on here.
bool read_line(std::string& line);

// One character from standard input, or EOF; a break while waiting is acted
// on here.
int read_char();

// True once standard input has reached its end.
bool input_ended();

// Discards input typed ahead on a terminal; does nothing otherwise.
void discard_typeahead();

// The current directory, or an empty text on failure.
std::string current_directory();
// 0 on success, -1 on failure.
int change_directory(const char* path);

// What a break does.  break_action_ignore drops a break that arrives.
using break_action = void (*)(int signal_number);
inline const break_action break_action_ignore = nullptr;

// Installs the action for breaks and returns the one in force before.  The
// SIGINT handler itself is installed on the first call.
break_action set_break_action(break_action action);

// Runs the break action if a break is pending (and clears it).
void break_check();

// True while a break is pending: what a long loop below the commands asks
// once per block, to stop and hand the break up to its command.
bool break_requested();

// The console's chance to do its own work in long loops; acts on a pending
// break.  Returns true when a key is waiting (never on this host).
bool console_poll();

// Standard output in binary mode for piped data: a no-op on this host.
void set_stdout_binary(bool binary);
