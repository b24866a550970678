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

// Expands args against the disk, through fs.  Hidden files (names that
// begin with ".") are taken only by a name pattern that begins with "."
// too.  At most list_limit - 1 paths
// are taken (a table of list_limit entries with its end mark).  Files whose
// name part equals one of the exclusions (ignoring case) are left out; the
// exclusions are consulted only when exclude1 is given.  An argument that
// accepts no path is the error "Could not open %s"; when the table fills
// while names remain, the warning "Some filenames ignored".
file_list makelist(file_system& fs, std::span<char* const> args, int list_limit,
                   const char* exclude1 = nullptr, const char* exclude2 = nullptr,
                   const char* exclude3 = nullptr);

// Expands args as makelist does, without exclusions and with no limit to the
// number of paths, and walks down every directory an argument names as a
// whole ("dir/", "." or "..") or matches by its name part: the regular files
// of all its levels are taken, hidden ones and those of hidden directories
// left out, symbolic links to directories never entered.  A directory of
// the walk that cannot be read is the error "Could not open %s" and counts
// in missed.
file_list make_tree_list(file_system& fs, std::span<char* const> args);

// One search for the files a pattern names: its directory part as the disk
// spells it followed by the host's name of each file whose name matches the
// pattern's name part (wildcard_match; "*.*" matches every name, extension
// or not; hidden names only when the name part begins with "." as well).  A pattern that matches nothing is handed back once, unchanged.
// Paths of 256 characters or more are passed over, and a pattern of 256
// characters or more finds nothing.
class file_search {
 public:
  explicit file_search(file_system& fs) : fs_(fs) {}

  // Starts a search for pattern; an earlier one of this object is dropped.
  // hidden_too: hidden names are found whatever the pattern.
  void start(const char* pattern, bool hidden_too = false);
  // The next path, or null at the end (and before any start).  The path
  // lives in this object until the next call.
  const char* next();
  // The search found nothing, and next handed back the pattern.
  bool handed_back() const { return handed_back_; }

 private:
  file_system& fs_;
  std::string pattern_;
  bool pattern_fits_ = false;
  bool first_pending_ = false;
  bool hidden_too_ = false;
  bool handed_back_ = false;
  dir_files files_;
  size_t next_ = 0;
  const char* name_pattern_ = "";
  std::string result_;
};
