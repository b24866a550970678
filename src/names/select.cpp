// Selection walks the patterns from the right, so a "+" hides everything to
// its left.  A pattern has an optional directory part (up to its last "/"),
// a name part and an optional version part (after its last ":" or ";"); a
// stored name carries a version part (after its last ";") only when the
// caller shows generations, and only then do the generation rules apply.
//
// Names keep the spelling they were stored with; every comparison here folds
// 'A'..'Z' on both sides and compares other bytes, 0x80..0xFF included, as
// they are, so "A-M" and "a-m" select alike and a UTF-8 letter meets only
// itself.

#include "names/select.h"

#include <cstring>
#include <string>

#include "names/path_text.h"
#include "names/wildcard.h"

namespace {

// The position of the last character of s that occurs in set, or npos.
size_t last_of(const std::string& s, const char* set) { return s.find_last_of(set); }

// Whether one pattern argument selects the entry.
bool pattern_selects(const char* pattern_arg, const char* name_arg, const generation_marks& marks) {
  if (pattern_arg[0] == '\0') return false;
  std::string pattern = pattern_arg;
  std::string name = name_arg;
  size_t pattern_version = last_of(pattern, ":;");
  size_t name_version = last_of(name, ";");
  const bool newest = marks.newest;

  size_t pattern_slash = last_of(pattern, "/");
  if (pattern_slash != std::string::npos) {
    size_t name_slash = last_of(name, "/");
    size_t dir_end = name_slash != std::string::npos ? name_slash : name_version;
    std::string name_dir = name.substr(0, dir_end);
    if (!wildcard_match(name_dir.c_str(), pattern.substr(0, pattern_slash).c_str())) return false;
  }

  if (pattern_version != std::string::npos && pattern_version + 1 < pattern.size() &&
      name_version != std::string::npos) {
    std::string vp = pattern.substr(pattern_version + 1);
    std::string vn = name.substr(name_version + 1);
    if (vp == "0") {
      if (!newest) return false;
    } else if (vp == "^0") {
      if (newest) return false;
    } else if (!wildcard_match(vn.c_str(), vp.c_str())) {
      return false;
    }
  }

  if (pattern_version == 0) return true;

  if (pattern_version == std::string::npos && name_version != std::string::npos &&
      marks.entry_on && !newest) {
    return false;
  }

  if (pattern_version != std::string::npos) pattern.resize(pattern_version);
  if (name_version != std::string::npos) name.resize(name_version);

  const char* stored = name_part(name.c_str());
  if (wildcard_match(stored, name_part(pattern.c_str()))) return true;
  return is_letter_range(pattern_arg) && in_letter_range(stored, pattern_arg);
}

}  // namespace

bool needed(const char* name, const generation_marks& marks, std::span<char* const> patterns) {
  if (patterns.empty()) {
    bool old_generation = marks.archive_on && marks.entry_on && !marks.newest;
    return !old_generation;
  }
  for (size_t i = patterns.size(); i-- > 0;) {
    const char* pattern = patterns[i];
    if (std::strcmp(pattern, "+") == 0) return false;
    if (pattern_selects(pattern, name, marks)) return true;
  }
  return false;
}

bool passes_deleted_filter(bool deleted, int deleted_mode) {
  return deleted ? deleted_mode != 0 : deleted_mode < 2;
}
