// The pieces of the add command that stand apart from its main flow: names
// read from standard input, building a new entry's names and fixed fields,
// importing single-file exports, and erasing the files of a move.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/export_record.h"
#include "archive/records.h"
#include "host/console.h"
#include "host/files.h"

// The next name typed on standard input into name, as typed, without a
// carriage return before the line end, cut at its first tab (blanks belong
// to the name); lines that leave nothing are passed over.  ended at end of
// input, interrupted when a break is pending.
input_result read_stdin_name(std::string& name);

// Longest long_name or dir_name an entry can hold: their length bytes count
// the terminating NUL.
constexpr unsigned max_entry_name = 254;

// REQUIRES: e.short_name is set.  Fills long_name (when the path's file name
// differs from short_name) and, with keep_dirs, dir_name, with their length
// bytes.  Returns false, with both names empty, when a name to be stored is
// longer than max_entry_name or cannot be parsed (without keep_dirs only the
// file name counts).
bool set_entry_names(dir_entry& e, const char* path, bool keep_dirs);

// Sets the fixed fields of a new entry: tag, type 2, time zone 127, newest
// generation 1 with generations enabled, and extra_len from the name lengths.
void init_new_entry(dir_entry& e);

// Reads the export header from in (at its start).  On a file that is not an
// export, reports "File %s does not have Q format." with the name part of
// path and returns false; the caller closes in.
bool read_single_header(stream in, const char* path, export_header& h);

// Takes the date, time and short name of an import; no long or directory name.
void set_import_names(dir_entry& e, const export_header& h);

// The sizes, CRC and versions of the export replace what the copy computed.
void take_single_sizes(dir_entry& e, const export_header& h);

// Deletes the files of list through fs with a progress line each, in width
// columns.  Returns true when a deletion failed (each failure is a warning;
// the others are still erased).
bool erase_added_files(file_system& fs, std::span<const std::string> list, int width);
