// The names of stored entries as commands show and select them.
#pragma once

#include "archive/format.h"
#include "archive/portable.h"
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
