// The host's directory search: the regular files and the subdirectories of
// the directory a search pattern names.
//
// Regular files are found (a symbolic link counts when it leads to one), and
// directories (a symbolic link to one never counts: a walk down a tree does
// not follow links); devices, sockets and FIFOs never are.  Hidden names (a
// name beginning with ".") are found like any other; which of them a
// pattern takes is the names layer's to say (names/file_list.h).  Each
// directory is read once per run, through the run's listing cache
// (host/dir_listing.h), and later searches of it are served from that
// listing, so a command line of thousands of names in one directory costs
// one read of it.  Files created after a directory was first searched are
// not seen by later searches of it until the cache is cleared.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dir_listing.h"

// The regular files and subdirectories of one directory, as a search sees
// them.  Copyable; the names stay valid while a copy lives.
struct dir_files {
  // The directory as the disk spells it, its final '/' included: host_path's
  // answer, so "SRC/" finds and names "src/".  Empty for the current
  // directory.
  std::string dir;
  // The file names, in byte order; null when the directory cannot be read.
  std::shared_ptr<const std::vector<std::string>> names;
  // The subdirectory names, in byte order; null with names.
  std::shared_ptr<const std::vector<std::string>> dirs;
  // The directory's device and inode, when it could be read.
  std::pair<dev_t, ino_t> identity{};
};

// The directory part of pattern, up to and including its last '/' (the
// current directory when there is none), resolved with host_path, and its
// files.
dir_files list_dir_files(dir_listings& listings, const char* pattern);
