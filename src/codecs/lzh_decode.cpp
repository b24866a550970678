// The method-2 decoder.
//
// Stream: blocks, each a 16-bit symbol count, three code descriptions
// (code-length code, literal/length code, position code) and that many
// literal/length codes; after a match symbol come its position code and the
// position's extra bits.  A block count of 0 ends the stream.
//
// Output is produced a chunk of 8192 bytes at a time in the decoder's
// window, so a byte's window index is its output offset modulo 8192 and the
// previous chunk's bytes stay in place as the dictionary until they are
// overwritten.  A match interrupted by the chunk's end resumes in the next
// call.  The window is cleared for every stream: matches reaching before
// the stream's first byte (damaged streams only) copy zeros.
//
// Every description is checked before it is stored or used: counts above
// the alphabet, single-symbol values out of range, lengths above 16, zero
// runs past the last symbol and incomplete codes all end the stream as bad.
// Decoding then only ever indexes tables built from complete codes, and
// past the input's end (or its limit, the entry's stored size) the reader
// delivers zero bits, which end the stream at the next block count at the
// latest.  A stream that consumed any of those zeros is truncated: a valid
// one ends with its end marker inside its bytes.  The output's limit (the
// entry's original size) is checked once per chunk: a stream that decodes
// to more is damaged, and only the bytes up to the limit are written.
//
// The hot loop works on a local copy of the bit reader: one refill before
// each symbol provides at least 56 bits, enough for the longest match
// (16 bits of literal/length code, 16 of position code, 12 extra bits).
// It decodes through packed tables derived from the decode tables, whose
// entries carry the code length (and for positions the extra bits and the
// distance base) beside the symbol, so a symbol costs one lookup.  While a
// whole match still fits in the chunk it runs without room checks and
// copies matches eight bytes at a time; the last bytes of a chunk go
// through a careful loop that can stop in the middle of a match.

#include "codecs/lzh_decode.h"

#include <cstring>

#include "codecs/crc16.h"
#include "codecs/lzh_bits.h"
#include "codecs/lzh_format.h"
#include "codecs/lzh_huffman.h"
#include "host/console.h"

namespace {

constexpr unsigned window_mask = DICT_SIZE - 1;
constexpr unsigned no_zero_run = 0;

// Packed literal/length entries: code length << 9 | symbol for codes within
// the table, or tree_entry | node for the longer ones.
constexpr uint16_t tree_entry = 0x8000;
// Packed position entries: distance base << 9 | extra bits << 5 | code
// length plus extra bits, or pos_tree_entry | node.
constexpr uint32_t pos_tree_entry = 0x80000000u;

uint32_t position_entry(unsigned j, unsigned code_length) {
  unsigned extra = j > 1 ? j - 1 : 0;
  unsigned base = j > 0 ? 1u << (j - 1) : 0;
  return base << 9 | extra << 5 | (code_length + extra);
}

}  // namespace

// Decoder state for the stream in progress, its tables and its buffers.
struct lzh_decoder::state {
  bit_reader reader;
  uint16_t block_left;  // literal/length symbols left in the block; 0: header due
  bool stream_done;
  bool stream_bad;
  unsigned copy_left;  // bytes of an interrupted match still to copy
  unsigned copy_from;  // window index of its next byte

  uint8_t lit_len_lengths[LIT_LEN_SYMBOLS];
  uint16_t lit_len_table[1u << LIT_LEN_TABLE_BITS];
  // The code-length code while the literal/length lengths are read, then
  // the position code.
  uint8_t small_lengths[CLEN_SYMBOLS];
  uint16_t small_table[1u << SMALL_TABLE_BITS];
  uint16_t lit_len_fast[1u << LIT_LEN_TABLE_BITS];
  uint32_t pos_fast[1u << SMALL_TABLE_BITS];
  decode_tree_nodes tree;

  uint8_t window[DICT_SIZE];
  uint8_t input_block[bit_reader::block_bytes];

  void start(byte_source& in);
  unsigned decode_chunk();

 private:
  void pack_lit_len_table();
  void pack_position_table();
  unsigned decode_symbol_bits(bit_reader& br, const uint16_t* table, const uint8_t* lengths,
                              unsigned n, unsigned tb) const;
  bool read_small_lengths(bit_reader& br, unsigned nn, unsigned w, unsigned zero_run_after);
  bool read_lit_len_lengths(bit_reader& br);
  bool read_block_header(bit_reader& br);
  unsigned decode_lit_len(bit_reader& br) const;
  unsigned decode_position(bit_reader& br) const;
};

namespace {

// Copies a match of length bytes from window index from to r, exactly:
// the bytes after it still hold the previous chunk's text.
// REQUIRES: r + length <= 8192.
[[gnu::always_inline]] inline void copy_match(uint8_t* window, unsigned r, unsigned from,
                                              unsigned length) {
  uint8_t* to = window + r;
  unsigned distance = (r - from) & window_mask;
  if (distance >= 8 && from + length <= DICT_SIZE) {
    // Forward in 8-byte steps: each step reads bytes that are final, as the
    // source is at least 8 bytes behind or lies ahead of the destination.
    const uint8_t* src = window + from;
    unsigned k = 0;
    for (; k + 8 <= length; k += 8) {
      uint64_t v;
      std::memcpy(&v, src + k, 8);
      std::memcpy(to + k, &v, 8);
    }
    for (; k < length; ++k) to[k] = src[k];
  } else if (distance == 1) {
    std::memset(to, window[from], length);
  } else {
    for (unsigned k = 0; k < length; ++k) {
      to[k] = window[from];
      from = (from + 1) & window_mask;
    }
  }
}

}  // namespace

void lzh_decoder::state::pack_lit_len_table() {
  for (unsigned i = 0; i < (1u << LIT_LEN_TABLE_BITS); ++i) {
    unsigned s = lit_len_table[i];
    lit_len_fast[i] =
        static_cast<uint16_t>(s < LIT_LEN_SYMBOLS ? lit_len_lengths[s] << 9 | s : tree_entry | s);
  }
}

void lzh_decoder::state::pack_position_table() {
  for (unsigned i = 0; i < (1u << SMALL_TABLE_BITS); ++i) {
    unsigned j = small_table[i];
    pos_fast[i] = j < POS_SYMBOLS ? position_entry(j, small_lengths[j]) : pos_tree_entry | j;
  }
}

// Decodes one symbol of an n-symbol code with index width tb.  Codes longer
// than tb bits continue in the tree, whose node numbers start at n: the
// literal/length nodes (510 up) thus survive the position code's build
// (14 up) that follows them in every block header.
// REQUIRES: br.count >= 16.
[[gnu::always_inline]] inline unsigned lzh_decoder::state::decode_symbol_bits(
    bit_reader& br, const uint16_t* table, const uint8_t* lengths, unsigned n, unsigned tb) const {
  uint16_t w = br.window();
  unsigned s = table[w >> (MAX_CODE_LEN - tb)];
  if (s >= n) [[unlikely]] {
    unsigned mask = 1u << (15 - tb);
    do {
      s = (w & mask) ? tree.right[s] : tree.left[s];
      mask >>= 1;
    } while (s >= n);
  }
  br.consume(lengths[s]);
  return s;
}

// Reads a short-length form (code-length or position code) with count width
// w into small_lengths and small_table.
bool lzh_decoder::state::read_small_lengths(bit_reader& br, unsigned nn, unsigned w,
                                            unsigned zero_run_after) {
  unsigned n = br.take(w);
  if (n > nn) return false;
  if (n == 0) {
    unsigned v = br.take(w);
    if (v >= nn) return false;
    std::memset(small_lengths, 0, nn);
    for (uint16_t& e : small_table) e = static_cast<uint16_t>(v);
    return true;
  }
  unsigned i = 0;
  while (i < n) {
    unsigned c = br.window() >> 13;
    if (c == 7) {
      for (unsigned mask = 1u << 12; mask && (br.window() & mask); mask >>= 1) ++c;
      if (c > MAX_CODE_LEN) return false;
      br.take(c - 3);
    } else {
      br.take(3);
    }
    small_lengths[i++] = static_cast<uint8_t>(c);
    if (i == zero_run_after) {
      unsigned z = br.take(CLEN_ZERO_RUN_BITS);
      std::memset(small_lengths + i, 0, z);
      i += z;
    }
  }
  if (i < nn) std::memset(small_lengths + i, 0, nn - i);
  return make_decode_table(nn, small_lengths, SMALL_TABLE_BITS, small_table, tree);
}

// Reads the literal/length code with the code-length code in small_table.
bool lzh_decoder::state::read_lit_len_lengths(bit_reader& br) {
  unsigned n = br.take(LIT_LEN_COUNT_BITS);
  if (n > LIT_LEN_SYMBOLS) return false;
  if (n == 0) {
    unsigned v = br.take(LIT_LEN_COUNT_BITS);
    if (v >= LIT_LEN_SYMBOLS) return false;
    std::memset(lit_len_lengths, 0, sizeof lit_len_lengths);
    for (uint16_t& e : lit_len_table) e = static_cast<uint16_t>(v);
    return true;
  }
  unsigned i = 0;
  while (i < n) {
    unsigned t = decode_symbol_bits(br, small_table, small_lengths, CLEN_SYMBOLS, SMALL_TABLE_BITS);
    if (br.count < 16) br.refill();
    if (t <= 2) {
      unsigned run = t == 0   ? 1
                     : t == 1 ? br.take(SHORT_RUN_BITS) + SHORT_RUN_MIN
                              : br.take(LONG_RUN_BITS) + LONG_RUN_MIN;
      if (run > LIT_LEN_SYMBOLS - i) return false;
      std::memset(lit_len_lengths + i, 0, run);
      i += run;
    } else {
      lit_len_lengths[i++] = static_cast<uint8_t>(t - 2);
    }
  }
  if (i < LIT_LEN_SYMBOLS) std::memset(lit_len_lengths + i, 0, LIT_LEN_SYMBOLS - i);
  return make_decode_table(LIT_LEN_SYMBOLS, lit_len_lengths, LIT_LEN_TABLE_BITS, lit_len_table,
                           tree);
}

// Reads the next block's count and codes; false at the end marker or on a
// bad description (both end the stream).
bool lzh_decoder::state::read_block_header(bit_reader& br) {
  br.refill();
  block_left = static_cast<uint16_t>(br.take(BLOCK_SIZE_BITS));
  if (block_left == 0) {
    stream_done = true;
    return false;
  }
  if (!read_small_lengths(br, CLEN_SYMBOLS, CLEN_COUNT_BITS, CLEN_ZERO_RUN_AFTER) ||
      !read_lit_len_lengths(br) ||
      !read_small_lengths(br, POS_SYMBOLS, POS_COUNT_BITS, no_zero_run)) {
    block_left = 0;
    stream_done = true;
    stream_bad = true;
    return false;
  }
  pack_lit_len_table();
  pack_position_table();
  return true;
}

// The next literal/length symbol.  REQUIRES: br.count >= 16.
[[gnu::always_inline]] inline unsigned lzh_decoder::state::decode_lit_len(bit_reader& br) const {
  unsigned e = lit_len_fast[br.window() >> (MAX_CODE_LEN - LIT_LEN_TABLE_BITS)];
  if (e & tree_entry) [[unlikely]] {
    return decode_symbol_bits(br, lit_len_table, lit_len_lengths, LIT_LEN_SYMBOLS,
                              LIT_LEN_TABLE_BITS);
  }
  br.consume(e >> 9);
  return e & 0x1FF;
}

// The distance value of a match, 0 to 8191.  REQUIRES: br.count >= 28.
[[gnu::always_inline]] inline unsigned lzh_decoder::state::decode_position(
    bit_reader& br) const {
  uint32_t e = pos_fast[br.window() >> (MAX_CODE_LEN - SMALL_TABLE_BITS)];
  if (e & pos_tree_entry) [[unlikely]] {
    unsigned j = decode_symbol_bits(br, small_table, small_lengths, POS_SYMBOLS, SMALL_TABLE_BITS);
    e = position_entry(j, 0);
  }
  unsigned total = e & 31, extra = e >> 5 & 15;
  // Two shifts, as total may be 0 (a single-symbol code without extra bits).
  unsigned field = static_cast<unsigned>((br.bits >> 1) >> (63 - total)) & ((1u << extra) - 1);
  br.consume(total);
  return (e >> 9) + field;
}

void lzh_decoder::state::start(byte_source& in) {
  reader.start(in, input_block);
  block_left = 0;
  stream_done = false;
  stream_bad = false;
  copy_left = 0;
  copy_from = 0;
  std::memset(window, 0, sizeof window);
}

unsigned lzh_decoder::state::decode_chunk() {
  constexpr unsigned count = DICT_SIZE;
  uint8_t* const window = this->window;
  unsigned r = 0;
  for (; copy_left > 0; --copy_left) {
    if (r == count) return r;
    window[r++] = window[copy_from];
    copy_from = (copy_from + 1) & window_mask;
  }
  if (stream_done || r == count) return r;

  bit_reader br = reader;
  for (;;) {
    if (block_left == 0 && !read_block_header(br)) break;
    // Fast loop: a whole match fits before the chunk's end, and eight input
    // bytes are at hand for the refill.  Nothing here takes the address of
    // f, so its fields stay in registers.
    unsigned left = block_left;
    bit_reader f = br;
    while (left != 0 && r + MAX_MATCH <= count && f.end - f.next >= 8) {
      f.load8();
      --left;
      unsigned s = decode_lit_len(f);
      if (s < 256) {
        window[r++] = static_cast<uint8_t>(s);
        continue;
      }
      unsigned length = s - (256 - MIN_MATCH);
      unsigned from = (r - decode_position(f) - 1) & window_mask;
      copy_match(window, r, from, length);
      r += length;
    }
    br = f;
    block_left = static_cast<uint16_t>(left);
    // A match may end exactly at the chunk's end: the chunk is full.
    if (r == count) break;
    if (block_left == 0) continue;

    // Careful step: one symbol, a match cut short at the chunk's end.
    br.refill();
    --block_left;
    unsigned s = decode_lit_len(br);
    if (s < 256) {
      window[r++] = static_cast<uint8_t>(s);
      if (r >= count) break;
      continue;
    }
    unsigned length = s - (256 - MIN_MATCH);
    unsigned from = (r - decode_position(br) - 1) & window_mask;
    unsigned now = length < count - r ? length : count - r;
    for (unsigned k = 0; k < now; ++k) {
      window[r++] = window[from];
      from = (from + 1) & window_mask;
    }
    if (r >= count) {
      copy_left = length - now;
      copy_from = from;
      break;
    }
  }
  if (br.count < 16) br.refill();
  reader = br;
  return r;
}

lzh_decoder::lzh_decoder() = default;
lzh_decoder::~lzh_decoder() = default;
lzh_decoder::lzh_decoder(lzh_decoder&&) noexcept = default;
lzh_decoder& lzh_decoder::operator=(lzh_decoder&&) noexcept = default;

void lzh_decoder::start(byte_source& in) {
  if (!state_) state_ = std::make_unique<state>();
  state_->start(in);
}

std::span<const uint8_t> lzh_decoder::next_chunk() {
  return {state_->window, state_->decode_chunk()};
}

bool lzh_decoder::done() const { return state_->stream_done; }
bool lzh_decoder::bad() const { return state_->stream_bad; }
void lzh_decoder::finish() { state_->reader.finish(); }
uint64_t lzh_decoder::bits_consumed() const { return state_->reader.consumed(); }
bool lzh_decoder::overran() const { return state_->reader.overran(); }

codec_result lzh_decoder::decode(byte_source& in, byte_sink& out, uint64_t output_limit) {
  start(in);
  state& s = *state_;
  crc16 crc;
  uint64_t out_left = output_limit;
  bool too_long = false;
  while (!s.stream_done) {
    unsigned n = s.decode_chunk();
    if (s.stream_bad) break;
    if (break_pending()) return {codec_status::interrupted, crc.value()};
    if (n > out_left) {
      n = static_cast<unsigned>(out_left);
      too_long = true;
    }
    if (!out.write(s.window, n)) return {codec_status::write_error, crc.value()};
    crc.update(s.window, n);
    out_left -= n;
    if (too_long) break;
  }
  s.reader.finish();
  // Zeros read past the input may decode to anything: past the input's
  // end nothing else counts.
  codec_status status = s.reader.overran() ? codec_status::truncated
                        : too_long         ? codec_status::too_long
                        : s.stream_bad     ? codec_status::bad_table
                                           : codec_status::ok;
  return {status, crc.value()};
}
