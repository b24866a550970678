/*
 * Builds the names under which stored entries are shown and matched, from name fields held in
 * fixed arrays. entry_full_path joins directory and file name, and selection_name adds the
 * generation suffix on top through append_version_suffix. entry_name heeds host_system when it
 * picks the long name, while entry_full_path takes a long name whatever the host.
 */
#include "archive/entry_names.h"

#include <cstring>

const char* entry_name(const dir_entry& e) {
  if (e.long_name_len > 0 && e.host_system <= 2) return e.long_name;
  return e.short_name;
}

namespace {

// The text of a fixed name array, never reading past it.
std::size_t bounded_length(const char* text, std::size_t size) { return strnlen(text, size - 1); }

}  // namespace

std::string entry_full_path(const dir_entry& e) {
  const char* dir = e.dir_name_len > 0 ? e.dir_name : "";
  const char* name = e.long_name_len > 0 ? e.long_name : e.short_name;
  std::size_t dir_len = e.dir_name_len > 0 ? bounded_length(dir, sizeof e.dir_name) : 0;
  std::size_t name_len = e.long_name_len > 0 ? bounded_length(name, sizeof e.long_name)
                                             : bounded_length(name, sizeof e.short_name);
  std::string out(dir, dir_len);
  if (dir_len > 0 && dir[dir_len - 1] != '/') out.push_back('/');
  out.append(name, name_len);
  return out;
}

char* join_dir_name(char* out, const char* dir, const char* name) {
  std::size_t dir_len = std::strlen(dir);
  std::memcpy(out, dir, dir_len);
  char* p = out + dir_len;
  if (dir_len > 0 && dir[dir_len - 1] != '/') *p++ = '/';
  // strcpy also writes the terminator: "lib" and "a.c" give "lib/a.c", 7 characters in 3 + 3 + 2 =
  // 8 bytes.
  std::strcpy(p, name);
  return out;
}

void append_version_suffix(std::string& name, const dir_entry& e) {
  size_t length = name.size();
  name.resize(length + 8, '\0');  // ";" and up to 5 digits, and the terminator
  add_version_suffix(name.data(), e);
  // The suffix was written through a raw pointer, so the string still has its enlarged size;
  // cutting at the first NUL drops the unused padding, or all of it when e gets no suffix.
  name.resize(std::strlen(name.c_str()));
}

std::string selection_name(const dir_entry& e, const archive_header& h) {
  std::string name = entry_full_path(e);
  if (h.gen_settings & fmt::gen_enabled_flag) append_version_suffix(name, e);
  return name;
}
