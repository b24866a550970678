// The command line: the argument prompt, the checks of the command word and
// the argument count, and the novice words.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "host/files.h"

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

// A command line read and checked: what to run, on what.  It holds its
// texts itself (the words typed at the prompt included) for the run.
struct command_line {
  operation op = operation::none;
  std::string command;  // the command string the operation gets
  std::string archive;  // ".qob" added where the command takes a default extension
  // The arguments from the archive's on: the list commands name archives
  // with the first list_count of them (L, novice -list).
  std::vector<char*> archive_args;
  int list_count = 1;
  // The file arguments after the archive's: the files to add, or the
  // patterns that select entries.
  std::span<char* const> files() const;

  std::vector<char> typed;  // the argument line typed at the prompt, split into words
};

// Reads the arguments of main, asking for the argument line when there are
// none, and checks the command word and the argument count.  A usage error
// ends the run with status 1; "--help" and "--version" are answered here and
// end the run.  "h" and "H" come back as help and extended_help, with only
// command set.  A break at the prompt ends the run with status 2.  fs serves
// the prompt's "+pathname".
command_line read_command_line(int argc, char** argv, file_system& fs);
