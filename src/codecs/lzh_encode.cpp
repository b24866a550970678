// The LZH encoder (method 2).
//
// Parser.  For each position the match finder reports the longest earlier
// match.  A match is deferred by one position: if the next position offers a
// strictly longer match, the current byte goes out as a literal instead
// (one-position lazy matching).  Matches never run past the end of the
// input: match_len is clamped to the bytes left, and the match finder starts
// its next search from the clamped value.
//
// Block coder.  Symbols are buffered as bytes (a literal as its value, a
// match as length - 3 and the two bytes of its distance value, a flag byte in
// front of every group of eight telling which are matches), so a block's
// codes can be built from exact counts before any of it is written.  A block
// is flushed only at a group boundary once the buffer is within 24 bytes of
// full; a group of eight takes at most 25 bytes, so nothing overflows.
//
// Stream.  Each block: its symbol count (16 bits), the code-length code, the
// literal/length code lengths coded with it, the position code, then the
// symbols.  The stream ends with a block size of 0, written as the 7 + 16
// zero bits after the last block; the pending bits are left out.

#include "codecs/lzh_encode.h"

#include <bit>
#include <cstdlib>

#include "codecs/lzh_bits.h"
#include "codecs/lzh_format.h"
#include "codecs/lzh_huffman.h"
#include "codecs/lzh_match.h"
#include "core/report.h"
#include "host/files.h"

namespace {

constexpr int lit_len_symbols = LIT_LEN_SYMBOLS;
constexpr int pos_symbols = POS_SYMBOLS;
constexpr int clen_symbols = CLEN_SYMBOLS;
constexpr int min_match = MIN_MATCH;
constexpr int no_zero_run = -1;

uint8_t* symbol_buffer = nullptr;
int symbol_buffer_size = 0;
int write_pos = 0;
int flag_pos = 0;
unsigned flag_bit = 0;

uint16_t lit_len_freq[2 * lit_len_symbols - 1];
uint16_t pos_freq[2 * pos_symbols - 1];
uint16_t clen_freq[2 * clen_symbols - 1];
uint8_t lit_len_lengths[lit_len_symbols];
uint16_t lit_len_codes[lit_len_symbols];
uint8_t small_lengths[clen_symbols];
uint16_t small_codes[clen_symbols];

// The number of significant bits of a distance value: its position symbol.
inline int bit_length(unsigned p) { return std::bit_width(p); }

void allocate_symbol_buffer() {
  int size = 16384;
  while (!(symbol_buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))))) {
    size = size / 10 * 9;
    if (size < 4096) prterror('f', "Ran out of memory.\n");
  }
  symbol_buffer_size = size;
}

// The literal/length lengths are sent up to the last one in use.
int used_lit_len_count() {
  int n = lit_len_symbols;
  while (n > 0 && lit_len_lengths[n - 1] == 0) --n;
  return n;
}

void count_clen_freq() {
  for (int i = 0; i < clen_symbols; ++i) clen_freq[i] = 0;
  int n = used_lit_len_count();
  int i = 0;
  while (i < n) {
    int k = lit_len_lengths[i++];
    if (k != 0) {
      ++clen_freq[k + 2];
      continue;
    }
    int run = 1;
    while (i < n && lit_len_lengths[i] == 0) {
      ++i;
      ++run;
    }
    if (run <= 2) {
      clen_freq[0] = static_cast<uint16_t>(clen_freq[0] + run);
    } else if (run <= 18) {
      ++clen_freq[1];
    } else if (run == 19) {
      ++clen_freq[0];
      ++clen_freq[1];
    } else {
      ++clen_freq[2];
    }
  }
}

inline void write_clen_symbol(int t) { write_bits(small_lengths[t], small_codes[t]); }

void write_lit_len_lengths() {
  int n = used_lit_len_count();
  write_bits(LIT_LEN_COUNT_BITS, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = lit_len_lengths[i++];
    if (k != 0) {
      write_clen_symbol(k + 2);
      continue;
    }
    int run = 1;
    while (i < n && lit_len_lengths[i] == 0) {
      ++i;
      ++run;
    }
    if (run <= 2) {
      for (int r = 0; r < run; ++r) write_clen_symbol(0);
    } else if (run <= 18) {
      write_clen_symbol(1);
      write_bits(SHORT_RUN_BITS, static_cast<unsigned>(run - SHORT_RUN_MIN));
    } else if (run == 19) {
      write_clen_symbol(0);
      write_clen_symbol(1);
      write_bits(SHORT_RUN_BITS, 15);
    } else {
      write_clen_symbol(2);
      write_bits(LONG_RUN_BITS, static_cast<unsigned>(run - LONG_RUN_MIN));
    }
  }
}

// The short-length form: lengths 0 to 6 in 3 bits, 7 to 16 as "111", k - 7
// one bits and a zero bit; for the code-length code a 2-bit count of zero
// lengths follows the third.
void write_small_lengths(int n_symbols, int count_bits, int zero_run_after) {
  int n = n_symbols;
  while (n > 0 && small_lengths[n - 1] == 0) --n;
  write_bits(count_bits, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = small_lengths[i++];
    if (k <= 6) {
      write_bits(3, static_cast<unsigned>(k));
    } else {
      write_bits(k - 3, (1u << (k - 3)) - 2);
    }
    if (i == zero_run_after) {
      // Lengths past n are 0 too, so the run may reach beyond n.
      while (i < 6 && small_lengths[i] == 0) ++i;
      write_bits(CLEN_ZERO_RUN_BITS, static_cast<unsigned>(i - 3) & 3);
    }
  }
}

void write_position(unsigned p) {
  int b = bit_length(p);
  write_bits(small_lengths[b], small_codes[b]);
  if (b > 1) write_bits(b - 1, p & ((1u << (b - 1)) - 1));
}

void clear_counters() {
  for (int i = 0; i < lit_len_symbols; ++i) lit_len_freq[i] = 0;
  for (int i = 0; i < pos_symbols; ++i) pos_freq[i] = 0;
}

}  // namespace

void start_block_coder(stream out) {
  if (!symbol_buffer) allocate_symbol_buffer();
  symbol_buffer[0] = 0;
  clear_counters();
  write_pos = 0;
  flag_bit = 0;
  start_bit_writer(out);
}

void emit_symbol(int c, unsigned p) {
  flag_bit >>= 1;
  if (flag_bit == 0) {
    flag_bit = 0x80;
    if (write_pos >= symbol_buffer_size - 24) {
      flush_block();
      write_pos = 0;
    }
    flag_pos = write_pos;
    symbol_buffer[write_pos++] = 0;
  }
  symbol_buffer[write_pos++] = static_cast<uint8_t>(c);
  ++lit_len_freq[c];
  if (c >= 256) {
    symbol_buffer[flag_pos] = static_cast<uint8_t>(symbol_buffer[flag_pos] | flag_bit);
    symbol_buffer[write_pos++] = static_cast<uint8_t>(p >> 8);
    symbol_buffer[write_pos++] = static_cast<uint8_t>(p);
    ++pos_freq[bit_length(p)];
  }
}

void flush_block() {
  uint16_t root = build_code(lit_len_symbols, lit_len_freq, lit_len_lengths, lit_len_codes);
  unsigned size = lit_len_freq[root];
  write_bits(BLOCK_SIZE_BITS, size);
  if (root >= lit_len_symbols) {
    count_clen_freq();
    uint16_t root2 = build_code(clen_symbols, clen_freq, small_lengths, small_codes);
    if (root2 >= clen_symbols) {
      write_small_lengths(clen_symbols, CLEN_COUNT_BITS, static_cast<int>(CLEN_ZERO_RUN_AFTER));
    } else {
      write_bits(CLEN_COUNT_BITS, 0);
      write_bits(CLEN_COUNT_BITS, root2);
    }
    write_lit_len_lengths();
  } else {
    write_bits(CLEN_COUNT_BITS, 0);
    write_bits(CLEN_COUNT_BITS, 0);
    write_bits(LIT_LEN_COUNT_BITS, 0);
    write_bits(LIT_LEN_COUNT_BITS, root);
  }
  uint16_t root3 = build_code(pos_symbols, pos_freq, small_lengths, small_codes);
  if (root3 >= pos_symbols) {
    write_small_lengths(pos_symbols, POS_COUNT_BITS, no_zero_run);
  } else {
    write_bits(POS_COUNT_BITS, 0);
    write_bits(POS_COUNT_BITS, root3);
  }

  const uint8_t* buf = symbol_buffer;
  int at = 0;
  unsigned flags = 0;
  for (unsigned i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      flags = buf[at++];
    } else {
      flags <<= 1;
    }
    if (flags & 0x80) {
      int c = buf[at++] + 256;
      write_bits(lit_len_lengths[c], lit_len_codes[c]);
      unsigned p = static_cast<unsigned>(buf[at] << 8 | buf[at + 1]);
      at += 2;
      write_position(p);
    } else {
      int c = buf[at++];
      write_bits(lit_len_lengths[c], lit_len_codes[c]);
    }
  }
  clear_counters();
}

void finish_blocks() {
  flush_block();
  write_bits(7, 0);
  write_bits(16, 0);
}

int lzh_encode(stream in, stream out) {
  init_match_finder();
  start_block_coder(out);
  load_window(in);
  auto& mf = match_finder;
  if (mf.match_len > mf.remaining) mf.match_len = mf.remaining;
  // A failed write stops the parse: the rest would only be thrown away.
  while (mf.remaining > 0 && !lzh_writer.failed) {
    int last_len = mf.match_len;
    int last_pos = mf.match_pos;
    advance();
    if (mf.match_len > mf.remaining) mf.match_len = mf.remaining;
    if (mf.match_len > last_len || last_len < min_match) {
      emit_symbol(mf.text_window[mf.pos - 1], 0);
    } else {
      emit_symbol(last_len + 256 - min_match,
                  static_cast<unsigned>(mf.pos - last_pos - 2) & (lzh_dict_size - 1));
      while (--last_len > 0) advance();
      if (mf.match_len > mf.remaining) mf.match_len = mf.remaining;
    }
  }
  finish_blocks();
  flush_bit_writer();
  return lzh_writer.failed ? copy_short_write : copy_ok;
}
