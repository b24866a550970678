// File lists: expanding file arguments against the disk into one sorted
// list of paths, spelled as on the disk with '/' as separator, without
// repeats; and the directory search for ordinary files under it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/dir_search.h"
#include "host/files.h"

// What an expansion of file arguments gave.
struct file_list {
  // The accepted paths, sorted by name_before (core/ascii.h); a path found
  // twice is kept once, paths that differ only in case are all kept.
  std::vector<std::string> paths;
  int longest = 0;  // the length of the longest path
  // The number of arguments that accepted no path, plus one when names were
  // left out, so that the caller can end with the failure status.
  int missed = 0;
};

// Expands args against the disk, through fs.  At most list_limit - 1 paths
// are taken (a table of list_limit entries with its end mark).  Files whose
// name part equals one of the exclusions (ignoring case) are left out; the
// exclusions are consulted only when exclude1 is given.  An argument that
// accepts no path is the error "Could not open %s"; when the table fills
// while names remain, the warning "Some filenames ignored".
file_list makelist(file_system& fs, std::span<char* const> args, int list_limit,
                   const char* exclude1 = nullptr, const char* exclude2 = nullptr,
                   const char* exclude3 = nullptr);

// One search for the files a pattern names: its directory part as the disk
// spells it followed by the host's name of each file whose name matches the
// pattern's name part (wildcard_match; "*.*" matches every name, extension
// or not).  A pattern that matches nothing is handed back once, unchanged.
// Paths of 256 characters or more are passed over, and a pattern of 256
// characters or more finds nothing.
class file_search {
 public:
  explicit file_search(file_system& fs) : fs_(fs) {}

  // Starts a search for pattern; an earlier one of this object is dropped.
  void start(const char* pattern);
  // The next path, or null at the end (and before any start).  The path
  // lives in this object until the next call.
  const char* next();

 private:
  file_system& fs_;
  std::string pattern_;
  bool pattern_fits_ = false;
  bool first_pending_ = false;
  dir_files files_;
  size_t next_ = 0;
  const char* name_pattern_ = "";
  std::string result_;
};
