// The names of stored entries as commands show and select them.
#pragma once

#include <string>

#include "archive/format.h"
#include "archive/records.h"
#include "names/select.h"
#include "names/short_name.h"

// The generation marks that selection weighs for e in the archive of h.
inline generation_marks generation_marks_of(const dir_entry& e, const archive_header& h) {
  return {(h.gen_settings & fmt::gen_enabled_flag) != 0, (e.gen_flags & fmt::gen_enabled_flag) != 0,
          (e.gen_flags & fmt::newest_flag) != 0};
}

// Appends ";" and e's generation number when generations are enabled for e.
// name must have room for 6 more characters.
inline void add_version_suffix(char* name, const dir_entry& e) {
  add_version_suffix(name, (e.gen_flags & fmt::gen_enabled_flag) != 0, e.gen_number);
}

// The name to show and match: long_name when present and host_system is 0, 1
// or 2, else short_name.  Points into e.
const char* entry_name(const dir_entry& e);

// dir_name and long_name (or short_name) joined, whole whatever its length.
std::string entry_full_path(const dir_entry& e);

// out = dir + "/" (unless dir is empty or ends in '/') + name; returns out.
// out must hold strlen(dir) + strlen(name) + 2 bytes.
char* join_dir_name(char* out, const char* dir, const char* name);

// add_version_suffix on a string.
void append_version_suffix(std::string& name, const dir_entry& e);

// The entry's full path, with its generation suffix when the archive has
// generations on: the name the patterns are matched against.
std::string selection_name(const dir_entry& e, const archive_header& h);
