// Four search slots over the host's directory search.  A found path is
// spelled as on the disk, its directory part included, whatever the case the
// pattern was typed in.  A pattern that matches nothing is handed back once,
// unchanged, so the caller can name it in its report; a path that would not
// fit the slot's buffer is passed over, as is the whole search of a pattern
// that does not fit.

#include "names/nextfile.h"

#include <cstring>
#include <string>

#include "host/dir_search.h"

namespace {

constexpr size_t slot_text_size = 256;

struct find_slot {
  char pattern[slot_text_size];
  bool pattern_fits;
  bool first_pending;
  dir_search search;
  char result[slot_text_size];
};

find_slot slots[find_slots];

}  // namespace

char* nextfile(int what, const char* pattern, int slot) {
  if (slot < 0 || slot >= find_slots) return nullptr;
  find_slot& s = slots[slot];
  if (what == 0) {
    size_t len = pattern ? std::strlen(pattern) : 0;
    s.pattern_fits = pattern && len < slot_text_size;
    if (s.pattern_fits) std::memcpy(s.pattern, pattern, len + 1);
    s.first_pending = true;
    s.search = dir_search{};
    return nullptr;
  }
  if (!s.pattern_fits) return nullptr;

  bool first = s.first_pending;
  s.first_pending = false;
  for (const char* name = first ? dir_find_first(s.search, s.pattern) : dir_find_next(s.search);
       name; name = dir_find_next(s.search)) {
    const std::string& dir = s.search.dir;
    size_t name_len = std::strlen(name);
    if (dir.size() + name_len >= slot_text_size) continue;
    std::memcpy(s.result, dir.data(), dir.size());
    std::memcpy(s.result + dir.size(), name, name_len + 1);
    return s.result;
  }
  if (!first) return nullptr;
  std::strcpy(s.result, s.pattern);
  return s.result;
}
