// A search is a position in the sorted list of a directory's regular files
// and a name pattern.
//
// The matcher here is the host's own, with the DOS rule that "*.*" matches
// every name, extension or not; the program filters the names again with its
// own rules.

#include "host/dir_search.h"

#include <cstring>

#include "core/ascii.h"
#include "host/case_lookup.h"

namespace {

// '*' and '?' with one restart point at the latest '*', ASCII case ignored.
bool host_match(const char* name, const char* pattern) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const auto* n = reinterpret_cast<const unsigned char*>(name);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* star_name = nullptr;
  const unsigned char* star_pattern = nullptr;
  for (;;) {
    if (*p == '*') {
      star_pattern = ++p;
      star_name = n;
    } else if (*n != '\0' && (*p == '?' || to_lower_ascii(*n) == to_lower_ascii(*p))) {
      ++n;
      ++p;
    } else if (*n == '\0' && *p == '\0') {
      return true;
    } else if (star_pattern && *star_name != '\0') {
      n = ++star_name;
      p = star_pattern;
    } else {
      return false;
    }
  }
}

}  // namespace

const char* dir_find_first(dir_listings& listings, dir_search& s, const char* pattern) {
  const char* sep = std::strrchr(pattern, '/');
  size_t dir_len = sep ? static_cast<size_t>(sep - pattern) + 1 : 0;
  std::string dir(pattern, dir_len);
  // The directory part as the disk spells it.
  s.dir = dir.empty() ? dir : host_path(listings, dir.c_str());
  std::string resolved = s.dir;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  s.names = listings.search_files(resolved);
  s.next = 0;
  s.name_pattern = pattern + dir_len;
  return dir_find_next(s);
}

const char* dir_find_next(dir_search& s) {
  if (!s.names) return nullptr;
  while (s.next < s.names->size()) {
    const std::string& name = (*s.names)[s.next++];
    if (host_match(name.c_str(), s.name_pattern.c_str())) return name.c_str();
  }
  return nullptr;
}
