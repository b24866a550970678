// Hand-built method-2 streams for the decoder tests: a bit writer, canonical
// codes from code lengths, and block writers that spell out each field, so a
// test can state exactly which form of description it feeds the decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lzhtest {

// Most significant bit first, bytes filled from the top.
class bit_sink {
 public:
  void put(unsigned n, unsigned value) {
    for (unsigned i = n; i-- > 0;) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) {
        bytes_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        used_ = 0;
      }
    }
  }
  uint64_t bits() const { return bytes_.size() * 8 + used_; }
  // The bytes so far, the last one completed with zero bits.
  std::string bytes() const {
    std::string b = bytes_;
    if (used_) b.push_back(static_cast<char>(acc_ << (8 - used_)));
    return b;
  }

 private:
  std::string bytes_;
  uint8_t acc_ = 0;
  unsigned used_ = 0;
};

// The canonical codes of a list of lengths: within one length codes rise
// with the symbol, each length after all shorter ones.
inline std::vector<unsigned> canonical_codes(const std::vector<uint8_t>& lengths) {
  unsigned count[18] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  unsigned next[18] = {};
  for (unsigned l = 1; l <= 16; ++l) next[l + 1] = (next[l] + count[l]) << 1;
  std::vector<unsigned> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A complete code over the symbols marked used: k used symbols get lengths
// L - 1 and L with 2^(L-1) < k <= 2^L.  Needs k >= 2.
inline std::vector<uint8_t> flat_lengths(const std::vector<bool>& used) {
  unsigned k = 0;
  for (bool u : used) k += u;
  unsigned L = 1;
  while ((1u << L) < k) ++L;
  unsigned shorter = (1u << L) - k;
  std::vector<uint8_t> lengths(used.size());
  for (size_t s = 0; s < used.size(); ++s) {
    if (!used[s]) continue;
    lengths[s] = static_cast<uint8_t>(shorter ? L - 1 : L);
    if (shorter) --shorter;
  }
  return lengths;
}

struct code {
  std::vector<uint8_t> lengths;
  std::vector<unsigned> codes;
  explicit code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
  void put(bit_sink& out, unsigned s) const { out.put(lengths[s], codes[s]); }
};

// One length of a short-length form: 3 bits up to 6, else "111", length - 7
// one bits and a zero bit.
inline void put_short_length(bit_sink& out, unsigned k) {
  if (k <= 6) {
    out.put(3, k);
  } else {
    out.put(k - 3, (1u << (k - 3)) - 2);
  }
}

// A short-length form with count width w giving the first n lengths
// (n = lengths.size() unless given); zero_run_after 3 writes the 2-bit run
// field after the third length, which covers zero lengths 3 to 5.
inline void put_small_lengths(bit_sink& out, const std::vector<uint8_t>& lengths, unsigned w,
                              unsigned zero_run_after) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  out.put(w, static_cast<unsigned>(n));
  for (size_t i = 0; i < n;) {
    put_short_length(out, lengths[i++]);
    if (i == zero_run_after) {
      while (i < 6 && (i >= lengths.size() || lengths[i] == 0)) ++i;
      out.put(2, static_cast<unsigned>(i - 3) & 3);
    }
  }
}

// The literal/length lengths through the code-length code clen.
inline void put_lit_len_lengths(bit_sink& out, const std::vector<uint8_t>& lengths,
                                const code& clen) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  out.put(9, static_cast<unsigned>(n));
  for (size_t i = 0; i < n;) {
    unsigned k = lengths[i++];
    if (k) {
      clen.put(out, k + 2);
      continue;
    }
    unsigned run = 1;
    while (i < n && lengths[i] == 0) ++i, ++run;
    if (run <= 2) {
      for (unsigned r = 0; r < run; ++r) clen.put(out, 0);
    } else if (run <= 18) {
      clen.put(out, 1);
      out.put(4, run - 3);
    } else if (run == 19) {
      clen.put(out, 0);
      clen.put(out, 1);
      out.put(4, 15);
    } else {
      clen.put(out, 2);
      out.put(9, run - 20);
    }
  }
}

// The code-length symbols that put_lit_len_lengths will use for lengths.
inline std::vector<bool> clen_symbols_used(const std::vector<uint8_t>& lengths) {
  std::vector<bool> used(19);
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  for (size_t i = 0; i < n;) {
    unsigned k = lengths[i++];
    if (k) {
      used[k + 2] = true;
      continue;
    }
    unsigned run = 1;
    while (i < n && lengths[i] == 0) ++i, ++run;
    if (run <= 2)
      used[0] = true;
    else if (run <= 18)
      used[1] = true;
    else if (run == 19)
      used[0] = used[1] = true;
    else
      used[2] = true;
  }
  return used;
}

// A literal (value < 256) or a match of length 3 to 256 copying from
// distance 1 to 8192 back.
struct token {
  unsigned length;  // 0 for a literal
  unsigned value;   // the literal, or the distance
};
inline token literal(unsigned byte) { return {0, byte}; }
inline token match(unsigned length, unsigned distance) { return {length, distance}; }

inline unsigned position_symbol(unsigned d) {
  unsigned j = 0;
  while (d >> j) ++j;
  return j;
}

// The codes of a block; an empty list is chosen from the tokens: flat
// lengths, or the single-symbol form where one symbol is in use.
struct block_codes {
  std::vector<uint8_t> lit, clen, pos;
};

inline void put_block(bit_sink& out, const std::vector<token>& tokens, block_codes given = {}) {
  std::vector<bool> lit_used(510), pos_used(14);
  for (const token& t : tokens) {
    if (t.length == 0) {
      lit_used[t.value] = true;
    } else {
      lit_used[t.length + 253] = true;
      pos_used[position_symbol(t.value - 1)] = true;
    }
  }
  auto single = [](const std::vector<bool>& used) {
    int only = -1, k = 0;
    for (size_t s = 0; s < used.size(); ++s) {
      if (used[s]) only = static_cast<int>(s), ++k;
    }
    return k <= 1 ? (only < 0 ? 0 : only) : -1;
  };
  auto choose = [&](std::vector<uint8_t>& lengths, const std::vector<bool>& used) {
    if (!lengths.empty()) return -1;
    int only = single(used);
    lengths = only >= 0 ? std::vector<uint8_t>(used.size()) : flat_lengths(used);
    return only;
  };
  out.put(16, static_cast<unsigned>(tokens.size()));
  int lit_only = choose(given.lit, lit_used);
  code lit(given.lit);
  if (lit_only >= 0) {
    out.put(5, 0), out.put(5, 0), out.put(9, 0), out.put(9, static_cast<unsigned>(lit_only));
  } else {
    int clen_only = choose(given.clen, clen_symbols_used(lit.lengths));
    code clen(given.clen);
    if (clen_only >= 0) {
      out.put(5, 0), out.put(5, static_cast<unsigned>(clen_only));
    } else {
      put_small_lengths(out, clen.lengths, 5, 3);
    }
    put_lit_len_lengths(out, lit.lengths, clen);
  }
  int pos_only = choose(given.pos, pos_used);
  code pos(given.pos);
  if (pos_only >= 0) {
    out.put(4, 0), out.put(4, static_cast<unsigned>(pos_only));
  } else {
    put_small_lengths(out, pos.lengths, 4, 0);
  }
  for (const token& t : tokens) {
    if (t.length == 0) {
      if (lit_only < 0) lit.put(out, t.value);
      continue;
    }
    if (lit_only < 0) lit.put(out, t.length + 253);
    unsigned d = t.value - 1, j = position_symbol(d);
    if (pos_only < 0) pos.put(out, j);
    if (j > 1) out.put(j - 1, d & ((1u << (j - 1)) - 1));
  }
}

// The end marker and the 23 zero bits an encoder writes after it.
inline std::string finish(bit_sink& out) {
  out.put(16, 0);
  out.put(7, 0);
  out.put(16, 0);
  return out.bytes();
}

inline std::string stream_of(const std::vector<std::vector<token>>& blocks) {
  bit_sink out;
  for (const auto& b : blocks) put_block(out, b);
  return finish(out);
}

// What the tokens decode to; a match before the first byte copies zeros.
inline std::string expand(const std::vector<std::vector<token>>& blocks) {
  std::string s;
  for (const auto& b : blocks) {
    for (const token& t : b) {
      if (t.length == 0) {
        s.push_back(static_cast<char>(t.value));
        continue;
      }
      for (unsigned k = 0; k < t.length; ++k) {
        size_t at = s.size();
        s.push_back(at >= t.value ? s[at - t.value] : '\0');
      }
    }
  }
  return s;
}

}  // namespace lzhtest
