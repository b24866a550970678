// The wildcard matcher.

#include "names/wildcard.h"

#include <gtest/gtest.h>

namespace {

// The rows cover folding, anchoring at both ends and backing up. For "abcabd" against "*abd", a
// first try at offset 0 fails on c against d, so the star has to take "abc" before the rest fits.
TEST(WildcardMatch, Cases) {
  struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"MAIN.C", "*.c", true},
      {"main.c.bak", "*.c", false},
      {"aXbYbZc", "a*b*c", true},
      {"aXbYbZcd", "a*b*c", false},
      {"", "*", true},
      {"", "?", false},
      {"", "", true},
      {"a", "", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"a*c", "a*c", true},
      {"abc", "ABC", true},
      {"x.c", "*.*", true},
      {"noext", "*.*", false},
      {"mississippi", "*sip*", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*x*", false},
      {"abcabd", "*abd", true},
      {"ab", "a**b", true},
      {"ab", "ab*", true},
      {"[a]", "[a]", true},
      {"\xc4", "\xe4", false},  // only A..Z fold
      {"\xc3\x84.txt", "d.txt", false},
      {"\xc3\x84.txt", "\xc3\xa4.txt", false},
      {"\xc3\x84.TXT", "\xc3\x84.txt", true},
      {"A-M", "a-m", true},
  };
  // One loop serves all rows, so a failure message must carry the name and pattern to show which
  // row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
  }
}

}  // namespace
