// The command line: the argument prompt, the checks of the command word and
// the argument count, and the novice words.
#pragma once

#include <cstddef>
#include <span>

// The fixed texts of the command line.
extern const char version_text[];
extern const char usage_text[];
extern const char novice_words[];

// First position in list at which word is a prefix of the text that
// follows, or -1.
int word_index(const char* list, const char* word);

// What one command word runs.  none ("f") never leaves read_command_line.
enum class operation {
  add,
  ext,
  list_one,
  list_many,
  del,
  undel,
  gen,
  pack,
  comment,
  help,
  extended_help,
  none
};

// A command line read and checked: what to run, on what.  The texts live
// until the run ends.
struct command_line {
  operation op = operation::none;
  char* command = nullptr;        // the command string the operation gets, to change as it likes
  const char* archive = "";       // ".qob" added where the command takes a default extension
  char** archive_args = nullptr;  // the arguments from the archive's on (the list commands)
  int list_count = 1;             // how many of those name archives (L, novice -list)
  char** file_args = nullptr;     // the arguments after the archive's
  int file_count = 0;
  // The file arguments: the files to add, or the patterns that select entries.
  std::span<char* const> files() const { return {file_args, static_cast<size_t>(file_count)}; }
};

// Reads the arguments of main, asking for the argument line when there are
// none, and checks the command word and the argument count.  A usage error
// ends the run with status 1; "--help" and "--version" are answered here and
// end the run.  "h" and "H" come back as help and extended_help, with only
// command set.
command_line read_command_line(int argc, char** argv);
