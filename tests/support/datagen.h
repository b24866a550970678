// Deterministic test and benchmark data: the same bytes on every machine and
// with every standard library, so encodings of it can be pinned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qobtest {

// A fixed xorshift generator.
struct xorshift {
  uint64_t s;
  uint32_t operator()() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 32);
  }
};

// n letters from the first `alphabet` letters of 'a'...
inline std::string letters(size_t n, uint64_t seed, unsigned alphabet) {
  xorshift rng{seed};
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % alphabet);
  return s;
}

// Words with noise and copies of earlier text from up to a dictionary back,
// long enough to slide an 8 KiB window many times.
inline std::string word_text(size_t n, uint64_t seed) {
  static const char* words[] = {"compress ", "the ", "window ", "match", "tree ", "node", "leaf ",
                                "slide", "\n", "int ", "return ", "static_cast<", "(x)", "    "};
  xorshift rng{seed};
  std::string s;
  while (s.size() < n) {
    unsigned r = rng() % 64;
    if (r == 0) {
      s.push_back(static_cast<char>(rng()));
    } else if (r == 1 && s.size() > 9000) {
      size_t back = 1 + rng() % 8500;
      s += s.substr(s.size() - back, 1 + rng() % 400);
    } else {
      s += words[rng() % 14];
    }
  }
  s.resize(n);
  return s;
}

}  // namespace qobtest
