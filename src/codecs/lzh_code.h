// The writing half of the method-2 bit stream, and the Huffman code builder
// that turns symbol frequencies into length-limited canonical codes.
//
// One writer and one builder exist per process; the encoder uses them for
// one stream at a time.
#pragma once

#include <cstdint>

#include "codecs/lzh_format.h"
#include "host/files.h"

// Starts a bit stream on out: nothing pending, 8 free positions in the
// pending byte, no failure.
void start_bit_writer(stream out);

// The writer's state, in the open so write_bits inlines into the block
// coder's loop.  The low `count` bits of `bits` (0 to 31 between calls) are
// the bits not yet in `out`, the oldest most significant; the bits above
// them are left over and ignored.  Whole 32-bit words go into `out`, which
// goes to the stream when nearly full.
struct bit_writer {
  uint64_t bits;
  int count;
  int out_len;
  stream sink;
  static constexpr int out_capacity = 4096;
  uint8_t out[out_capacity];
  bool failed;  // the stream took fewer bytes than given; nothing more goes to it
};
extern bit_writer lzh_writer;

// Hands the complete bytes written so far to the stream.  The pending byte
// (its zero padding included) stays behind and is never written: a stream
// ends with the zero bits its writer appends.  A short write sets failed.
void flush_bit_writer();

// Appends the n low bits of value, most significant first.
// REQUIRES: 0 <= n <= 16 and value < 2^n.  n = 0 changes nothing.
// A short write of the stream shows in lzh_writer.failed.
inline void write_bits(int n, unsigned value) {
  bit_writer& w = lzh_writer;
  w.bits = w.bits << n | value;
  w.count += n;
  if (w.count >= 32) {
    w.count -= 32;
    uint32_t word = static_cast<uint32_t>(w.bits >> w.count);
    w.out[w.out_len] = static_cast<uint8_t>(word >> 24);
    w.out[w.out_len + 1] = static_cast<uint8_t>(word >> 16);
    w.out[w.out_len + 2] = static_cast<uint8_t>(word >> 8);
    w.out[w.out_len + 3] = static_cast<uint8_t>(word);
    w.out_len += 4;
    if (w.out_len >= bit_writer::out_capacity - 4) flush_bit_writer();
  }
}

// The pending byte, filled from its most significant bit, and its free
// positions (1 to 8, 8 = empty).
struct bit_writer_state {
  uint8_t pending;
  int free_positions;
};
bit_writer_state bit_writer_pending();

// Builds a prefix code for the n symbols (n <= 510) whose frequencies are
// freq[0, n).  freq must have room for 2n - 1 entries: the weight of internal
// node k is stored at freq[k].  Writes lengths[0, n) (0 = symbol unused, else
// 1 to 16) and codes[0, n) (canonical; undefined for unused symbols).
//
// Returns the root node (n or more) when two or more symbols are used;
// otherwise the one used symbol, or 0 when none is, and then every length is
// 0 and that symbol's code is 0.  Codes that would exceed 16 bits are
// shortened, and "17" is written to standard error once per unit of excess.
uint16_t build_code(int n, uint16_t* freq, uint8_t* lengths, uint16_t* codes);
