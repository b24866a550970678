/*
 * Folds strings byte by byte through to_lower_ascii and builds both equality and the listing order
 * on the one comparison loop in str_icmp.
 */
#include "core/ascii.h"

#include <cstring>

char* str_lower(char* s) {
  for (char* p = s; p && *p; ++p)
    *p = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(*p)));
  return s;
}

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(c)));
  return out;
}

int str_icmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (*x == *y) {
      if (*x == 0) return 0;
      continue;
    }
    // Only differing bytes are folded: 'A' against 'b' gives 97 - 98 = -1.
    int cx = to_lower_ascii(*x), cy = to_lower_ascii(*y);
    if (cx != cy) return cx - cy;
  }
}

bool str_ieq(const char* a, const char* b) { return str_icmp(a, b) == 0; }

bool name_before(const char* a, const char* b) {
  int order = str_icmp(a, b);
  // Names equal once folded fall to strcmp: "A" comes before "a", as 65 < 97.
  return order != 0 ? order < 0 : std::strcmp(a, b) < 0;
}
