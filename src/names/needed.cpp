// Selection walks the patterns from the right, so a "+" hides everything to
// its left.  A pattern has an optional directory part (up to its last "/"),
// a name part and an optional version part (after its last ":" or ";"); a
// stored name carries a version part (after its last ";") only when the
// caller shows generations, and only then do the generation rules apply.
//
// wildcard_match remembers one restart point, the latest "*": on a mismatch
// that "*" swallows one more name character and matching resumes after it.
// Equal characters are taken first, so a "*" or "?" in a name meets the same
// character in the pattern as a plain one.
//
// Names keep the spelling they were stored with; every comparison here folds
// 'A'..'Z' on both sides and compares other bytes, 0x80..0xFF included, as
// they are, so "A-M" and "a-m" select alike and a UTF-8 letter meets only
// itself.

#include "names/needed.h"

#include <cstring>
#include <string>

#include "archive/format.h"
#include "core/ascii.h"
#include "front/qob.h"
#include "names/strings.h"

bool wildcard_match(const char* name, const char* pattern) {
  const auto* n = reinterpret_cast<const unsigned char*>(name);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* restart_name = nullptr;
  const unsigned char* restart_pattern = nullptr;
  for (;;) {
    if (to_lower_ascii(*n) == to_lower_ascii(*p)) {
      if (*n == '\0') return true;
      ++n;
      ++p;
    } else if (*n != '\0' && *p == '?') {
      ++n;
      ++p;
    } else if (*p == '*') {
      ++p;
      restart_name = n;
      restart_pattern = p;
    } else if (restart_pattern && *restart_name != '\0') {
      n = ++restart_name;
      p = restart_pattern;
    } else {
      return false;
    }
  }
}

bool is_letter_range(const char* pattern) { return std::strlen(pattern) == 3 && pattern[1] == '-'; }

bool in_letter_range(const char* name, const char* range) {
  auto fold = [](char c) { return to_lower_ascii(static_cast<unsigned char>(c)); };
  int first = fold(name[0]);
  return first >= fold(range[0]) && first <= fold(range[2]);
}

namespace {

// The position of the last character of s that occurs in set, or npos.
size_t last_of(const std::string& s, const char* set) { return s.find_last_of(set); }

// Whether one pattern argument selects the entry.
bool pattern_selects(const char* pattern_arg, const char* name_arg, const dir_entry& e) {
  if (pattern_arg[0] == '\0') return false;
  std::string pattern = pattern_arg;
  std::string name = name_arg;
  size_t pattern_version = last_of(pattern, ":;");
  size_t name_version = last_of(name, ";");
  bool newest = e.gen_flags & fmt::newest_flag;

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
      (e.gen_flags & fmt::gen_enabled_flag) && !newest) {
    return false;
  }

  if (pattern_version != std::string::npos) pattern.resize(pattern_version);
  if (name_version != std::string::npos) name.resize(name_version);

  const char* stored = name_part(name.c_str());
  if (wildcard_match(stored, name_part(pattern.c_str()))) return true;
  return is_letter_range(pattern_arg) && in_letter_range(stored, pattern_arg);
}

}  // namespace

bool needed(const char* name, const dir_entry& e, const archive_header& h) {
  if (arg_count <= first_file_arg) {
    bool old_generation = (h.gen_settings & fmt::gen_enabled_flag) &&
                          (e.gen_flags & fmt::gen_enabled_flag) &&
                          !(e.gen_flags & fmt::newest_flag);
    return !old_generation;
  }
  for (int i = arg_count - 1; i >= first_file_arg; --i) {
    const char* pattern = arg_vector[i];
    if (std::strcmp(pattern, "+") == 0) return false;
    if (pattern_selects(pattern, name, e)) return true;
  }
  return false;
}
