// Packing an archive into a new file without deleted or replaced entries:
// the P command's work, which add (aP) and delete (DP) ask for too.
#pragma once

#include <string>

struct pack_options {
  bool replace_backup = false;  // an existing backup is replaced, not a fatal error
  bool erase_old = false;       // no backup is kept
  bool to_current_dir = false;  // the packed archive goes to the current directory
};

// Packs archive (".qob" added when it has no extension) as options say.
// Reports what it does; a failure ends the run.  The old archive is only
// read until the new one is complete and closed, so every early end leaves
// it as it was.
void pack_archive(const char* archive, const pack_options& options);

// The name of the backup a pack of archive keeps: everything from the name
// part's last '.' on becomes ".bak".
std::string backup_name_of(const std::string& archive);
