// A path splits into directory, name and extension by its last "/": on this
// host ":" and "\\" are characters of names like any other, and there are no
// drive letters.  The extension is looked for in the last component only; a name
// without "." longer than 8 characters lends its characters 9 to 11, so that
// the short name keeps what a plain truncation would lose.

#include "names/path_parts.h"

#include <cstring>

namespace {

const char separators[] = "/";

// Copies at most n characters of src into dst (which holds n + 1).
void copy_cut(char* dst, const char* src, size_t n) {
  size_t len = strnlen(src, n);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// The last character of s[0, len) found in set, or null.
char* last_in(char* s, size_t len, const char* set) {
  while (len > 0) {
    --len;
    if (std::strchr(set, s[len])) return s + len;
  }
  return nullptr;
}

}  // namespace

bool parse(path_parts& out, const char* path) {
  out.dir[0] = out.base_name[0] = out.file_name[0] = out.ext[0] = '\0';
  if (!path) return true;
  size_t path_len = std::strlen(path);
  if (path_len > parse_path_limit) return false;

  char work[parse_path_limit + 1];
  std::memcpy(work, path, path_len + 1);

  char* rest = work;

  char* sep = last_in(rest, std::strlen(rest), separators);
  copy_cut(out.file_name, sep ? sep + 1 : rest, sizeof out.file_name - 1);

  char* mark = last_in(rest, std::strlen(rest), "/.");
  if (mark && *mark == '.') {
    copy_cut(out.ext, mark + 1, sizeof out.ext - 1);
    *mark = '\0';
  }

  sep = last_in(rest, std::strlen(rest), separators);
  if (sep) {
    copy_cut(out.base_name, sep + 1, sizeof out.base_name - 1);
    sep[1] = '\0';
  } else {
    copy_cut(out.base_name, rest, sizeof out.base_name - 1);
    rest[0] = '\0';
  }

  copy_cut(out.dir, rest, sizeof out.dir - 1);
  size_t dir_len = std::strlen(out.dir);
  if (dir_len > 1) out.dir[dir_len - 1] = '\0';

  if (out.ext[0] == '\0' && std::strlen(out.file_name) > 8) {
    copy_cut(out.ext, out.file_name + 8, sizeof out.ext - 1);
  }
  return true;
}
