// Host paths as a case-insensitive file system would resolve them.
//
// qob lower-cases the paths it handles; on this host "readme.md" must still
// find "README.md".  An existing path is found by its exact spelling first,
// then component by component by an ASCII case-insensitive match (the first
// in byte order when several match).  What does not exist keeps the spelling
// given, so new files and directories get the name as typed.
#pragma once

#include <string>
#include <string_view>

// The host spelling of path.
std::string host_path(const char* path);

// Tells the resolver that this process has just created the file or
// directory at path (a host spelling, as host_path gave it), so a cached
// listing of its directory stays valid.  create_file and host_mkdir call it.
void host_created(const std::string& path);
// Tells the resolver that path was removed or renamed by this process; the
// cached listings of it and of its directory are dropped.
void host_changed(const std::string& path);

// POSIX calls on resolved paths; results as the calls return them.
int host_mkdir(const char* path);
int host_remove(const char* path);

// Paths handed to make_dirs are at most this long.
constexpr unsigned make_dirs_limit = 259;
// Creates every missing directory of path, its last component included,
// through host_mkdir; path is cut down while it works.  Returns false when
// path is too long.
bool make_dirs(char* path);
