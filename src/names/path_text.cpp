/*
 * Finds the parts of a path held as plain text and copies or extends them. The functions that
 * return pointers point into the caller's text; the others build on name_part, so only a '/'
 * splits names.
 */
#include "names/path_text.h"

#include <cstring>

char* lastptr(char* s) {
  size_t n = s ? std::strlen(s) : 0;
  return n ? s + n - 1 : nullptr;
}

const char* lastptr(const char* s) { return lastptr(const_cast<char*>(s)); }

const char* last_char_in_set(const char* s, const char* set) {
  if (!s || !*s || !set || !*set) return nullptr;
  // An empty s is ruled out above, so lastptr is not null here, and testing p against s before
  // stepping keeps p from passing the front.
  for (const char* p = lastptr(s);; --p) {
    if (std::strchr(set, *p)) return p;
    if (p == s) return nullptr;
  }
}

const char* name_part(const char* path) {
  const char* sep = std::strrchr(path, '/');
  return sep ? sep + 1 : path;
}

char* name_part(char* path) { return const_cast<char*>(name_part(static_cast<const char*>(path))); }

std::string add_default_ext(const char* name, const char* ext) {
  std::string out = name;
  if (!std::strchr(name_part(name), '.')) out += ext;
  return out;
}

namespace {

constexpr size_t name_out_size = 256;

}  // namespace

void basename(const char* path, char* out) {
  out[0] = '\0';
  if (!path) return;
  const char* part = name_part(path);
  size_t len = strnlen(part, name_out_size - 1);
  std::memcpy(out, part, len);
  out[len] = '\0';
}

void name_stem(const char* path, char* out) {
  basename(path, out);
  if (char* dot = std::strrchr(out, '.')) *dot = '\0';
}
