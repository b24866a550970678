// The names of one directory as the case-insensitive lookups of this host
// see them: the listings that case resolution caches and that the output
// tree keeps of the directories it writes into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/ascii.h"

// The names of one directory, looked up by an ASCII case-folded comparison
// (A-Z only; every other byte, 0x80 to 0xFF included, compares as it is).
// Each name carries a number for its user, 0 unless set.
class folded_names {
 public:
  // Adds the names of the directory open at dir_fd (the descriptor stays
  // open and unmoved) to those held; false, adding nothing, when it cannot
  // be read.
  bool read(int dir_fd);
  // Adds name in that spelling unless it is held already.
  void add(std::string_view name) { tag(name); }
  void clear() { names_.clear(); }
  // name itself when it is held in that spelling, else the name equal to
  // it ignoring ASCII case that comes first in byte order; null when none
  // is.
  const std::string* find(std::string_view name) const;
  // The number of name in that very spelling, which is added when missing.
  uint32_t& tag(std::string_view name);
  // The number of name in that very spelling; 0 when it is not held.
  uint32_t tag_of(std::string_view name) const;

 private:
  struct named {
    std::string text;
    mutable uint32_t tag = 0;
  };
  // Names that fold alike hash and compare alike; a lookup by a plain text
  // builds no name.
  struct fold_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return static_cast<size_t>(folded_hash(text));
    }
    size_t operator()(const named& n) const { return (*this)(n.text); }
  };
  struct fold_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return folded_equal(a, b); }
    bool operator()(const named& a, const named& b) const { return (*this)(a.text, b.text); }
    bool operator()(std::string_view a, const named& b) const { return (*this)(a, b.text); }
    bool operator()(const named& a, std::string_view b) const { return (*this)(a.text, b); }
  };
  std::unordered_multiset<named, fold_hash, fold_equal> names_;
};
