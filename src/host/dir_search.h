// The host's directory search for ordinary files: the regular files of the
// directory a search pattern names.
//
// Only regular files are found (a symbolic link counts when it leads to one);
// directories, devices, sockets and hidden files (a name beginning with ".")
// never are.  Each directory is read once per run, through the run's listing
// cache (host/dir_listing.h), and later searches of it are served from that
// listing, so a command line of thousands of names in one directory costs
// one read of it.  Files created after a directory was first searched are
// not seen by later searches of it until the cache is cleared.  Which of the
// files a pattern names is the names layer's to say (names/file_list.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/dir_listing.h"

// The regular files of one directory, as a search sees them.  Copyable; the
// names stay valid while a copy lives.
struct dir_files {
  // The directory as the disk spells it, its final '/' included: host_path's
  // answer, so "SRC/" finds and names "src/".  Empty for the current
  // directory.
  std::string dir;
  // The file names, in byte order; null when the directory cannot be read.
  std::shared_ptr<const std::vector<std::string>> names;
};

// The directory part of pattern, up to and including its last '/' (the
// current directory when there is none), resolved with host_path, and its
// files.
dir_files list_dir_files(dir_listings& listings, const char* pattern);
