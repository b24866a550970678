// Message reporting, the end of every run, and the run's allocators.
//
// Every message of qob goes through prterror, every orderly end through
// end_run.  Memory is never freed during a run: short strings come from a
// permanent pool, larger blocks from mem_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

// Raised by one for each "q" modifier; hides one more severity level.
extern int16_t quiet_level;

// Reports a message with the "Qob:  " prefix and the severity's label:
//   m message, M continuation (no prefix), w warning, e error,
//   f fatal (ends the run with status 1), F fatal text (returns).
// A message hidden by quiet_level returns before anything is formatted.
// Any other severity is an internal error and ends the run.
void prterror(char severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Restores the break setting, prints the closing line and exits with status.
// Also the default break handler (the break arrives as status 2).
[[noreturn]] void end_run(int status);

// Where end_run prints the closing line: standard output, until a command
// that prints stored data there (extract with p) moves it to standard error
// for the rest of the run, so that the output holds exactly the stored
// bytes.  Run-wide; nothing moves it back.
void closing_line_to_stderr();

// Called first thing at start: break checking off, end_run as break handler.
void init_break_handling();

// Sets the host's break-checking flag and returns the previous one.  This
// host has no such flag: does nothing and returns 0.
int set_break_check(int setting);

// Allocation that never returns null: exhaustion is the fatal
// "Ran out of memory.".
void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);

// Permanent small blocks carved from pool blocks of at least 512 bytes;
// null only for size 0.  Blocks are never freed.
void* pool_alloc(size_t size);

// A pool copy of text, terminator included.
char* str_dup(const char* text);

// Decimal digits to an unsigned 32-bit value (modulo 2^32); any other
// character is the fatal "Invalid number %s".  An empty text yields 0.
uint32_t parse_number(const char* text);

// Prints text as is on standard output whatever quiet_level says; null prints
// nothing.
void put_text(const char* text);
