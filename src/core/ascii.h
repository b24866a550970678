// ASCII letter case, the one folding of every layer: 'A'..'Z' fold to
// 'a'..'z'; every other byte, 0x80..0xFF included, stays as it is, so a
// UTF-8 letter meets only itself.  No locale, no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Plain ASCII character tests and conversions.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
inline int to_ascii7(int c) { return c & 0x7F; }
// c folded; c is a byte value (0 to 255) or EOF.
inline int to_lower_ascii(int c) { return is_upper(c) ? c + 32 : c; }

// Folds s in place; returns s (null stays null).
char* str_lower(char* s);
// A folded copy of text.
std::string folded(std::string_view text);

// Compares folded bytes as unsigned values: 0 when equal, else the
// difference of the first differing folded bytes.
int str_icmp(const char* a, const char* b);
bool str_ieq(const char* a, const char* b);

// True when a and b are equal once folded.
inline bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) !=
        to_lower_ascii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The 64-bit FNV-1a hash of the folded bytes of text: texts that are
// folded_equal hash alike.
inline uint64_t folded_hash(std::string_view text) {
  uint64_t h = 14695981039346656037u;
  for (char c : text) {
    h = (h ^ static_cast<uint64_t>(to_lower_ascii(static_cast<unsigned char>(c)))) * 1099511628211u;
  }
  return h;
}

// The order names are listed in: by their folded bytes, and names that
// differ only in case by their plain bytes, so the order is total.  True
// when a comes before b.
bool name_before(const char* a, const char* b);
