// The matcher remembers one restart point, the latest "*": on a mismatch
// that "*" swallows one more name character and matching resumes after it.
// Equal characters are taken first, so a "*" or "?" in a name meets the same
// character in the pattern as a plain one.  Only 'A'..'Z' fold; every other
// byte, 0x80..0xFF included, meets only itself.

#include "names/wildcard.h"

#include <cstring>

#include "core/ascii.h"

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
