// Packing an archive into a new file without deleted or replaced entries:
// the P command's work, which add (aP) and delete (DP) ask for too.
#pragma once

#include <string>

#include "core/status.h"
#include "host/files.h"

struct pack_options {
  bool replace_backup = false;  // an existing backup is replaced, not a failure
  bool erase_old = false;       // no backup is kept
  bool to_current_dir = false;  // the packed archive goes to the current directory
};

// Packs archive (".qob" added when it has no extension) as options say, and
// reports what it does.  The old archive is only read until the new one is
// complete and closed, so every early end leaves it as it was.  A failure
// comes back with the text to report, or reported already when it took more
// lines (a partially packed archive, a renaming error, a break while an
// entry was rewritten, which the run ends over with status 1); a break at
// any other moment is interrupted, the temporary file left behind.
status pack_archive(file_system& fs, const char* archive, const pack_options& options);

// The name of the backup a pack of archive keeps: everything from the name
// part's last '.' on becomes ".bak".
std::string backup_name_of(const std::string& archive);
