// The host's directory search for ordinary files: first match and next match
// of a wildcard pattern.
//
// Only regular files are found (a symbolic link counts when it leads to one);
// directories, devices, sockets and hidden files (a name beginning with ".")
// never are.  Each directory is read once per run and later searches of it
// are served from that listing, so a command line of thousands of names in
// one directory costs one read of it.  Files created after a directory was
// first read are not seen by later searches of it until dir_cache_clear.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One search in progress.  Copyable; a default one has found everything.
struct dir_search {
  std::shared_ptr<const std::vector<std::string>> names;  // the directory's files
  size_t next = 0;
  std::string name_pattern;
  // The pattern's directory part as the disk spells it (its final '/'
  // included): host_path's answer, so "SRC/" finds and
  // names "src/".  Empty for the current directory.
  std::string dir;
};

// Starts a search for pattern: a directory part, up to and including the
// last '/' (the current directory when there is none), resolved
// with host_path, then a name pattern of '*' and '?' matched ignoring ASCII
// case; "*.*" means every file.  Returns the first file name found, without
// the directory part, or null.  The name stays valid while s lives.
const char* dir_find_first(dir_search& s, const char* pattern);
// The next file name of the search, or null at its end.
const char* dir_find_next(dir_search& s);

// The listing cache is on by default; off, every search reads its directory
// afresh (as a host without one would; for measurement).
void set_dir_cache(bool on);
bool dir_cache_enabled();
// Forgets every listing read so far.
void dir_cache_clear();
