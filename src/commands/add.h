// a, u, T: add, update, freshen and move files into an archive; set its date.
#pragma once

#include <span>

#include "host/files.h"

// What an add run leaves to its caller once the files are in.
struct add_outcome {
  bool comment_archive = false;  // C: the archive comment is to be edited now
  bool failed = false;           // a file was not added: the run ends with status 1
};

// archive has its default extension; files are the file arguments.  A fatal
// error ends the run itself; T ends it once the date is set.
add_outcome run_add(file_system& fs, const char* archive, std::span<char* const> files,
                    const char* command);
