// Host paths as a case-insensitive file system would resolve them.
//
// qob lower-cases the paths it handles; on this host "readme.md" must still
// find "README.md".  An existing path is found by its exact spelling first,
// then component by component by an ASCII case-insensitive match (the first
// in byte order when several match).  What does not exist keeps the spelling
// given, so new files and directories get the name as typed.  The
// directories looked into are read through the run's listing cache
// (host/dir_listing.h).
#pragma once

#include <string>
#include <string_view>

#include "host/dir_listing.h"

// The host spelling of path.
std::string host_path(dir_listings& listings, const char* path);

// Tells the cache that this process has just created the file or directory
// at path (a host spelling, as host_path gave it), so a cached listing of its
// directory stays valid.
void host_created(dir_listings& listings, const std::string& path);
// Tells the cache that path was removed or renamed by this process; the
// listing of its directory is read again at its next use.
void host_changed(dir_listings& listings, const std::string& path);

// POSIX calls on resolved paths; results as the calls return them.
int host_mkdir(dir_listings& listings, const char* path);
int host_remove(dir_listings& listings, const char* path);

// Paths handed to make_dirs are at most this long.
constexpr unsigned make_dirs_limit = 259;
// Creates every missing directory of path, its last component included,
// through host_mkdir; path is cut down while it works.  Returns false when
// path is too long.
bool make_dirs(dir_listings& listings, char* path);
