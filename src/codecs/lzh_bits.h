// The method-2 bit reader: the stream's bits most significant first, with a
// 16-bit look-ahead (bit_window) that always holds a complete code.
//
// One reader is active at a time (lzh_reader).  It takes at most its input
// limit of bytes from the stream (an entry's stored size); past them, or
// past the end of the stream, every byte reads as 0.  The reader takes its input in blocks; when the
// stream ends (finish_bit_reader) it is put back where a reader taking one
// byte at a time would stand: the stream's first ceil((consumed + 16) / 8)
// bytes taken, which is at most three bytes beyond the last bit used.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/files.h"

// The reader's state.  The top `count` bits of `bits` are the next bits of
// the stream, the next one at bit 63; `count` is at least 16 after every
// public operation, so bit_window() never needs a test.  The bits below
// `count` are either 0 or the stream bits that follow (refills OR the same
// bytes in again), never anything else.
//
// The decoder copies lzh_reader into a local for its hot loop and stores it
// back, so that the state lives in registers.
struct bit_reader {
  uint64_t bits;
  unsigned count;
  const uint8_t* next;  // next byte of the input block not yet in bits
  const uint8_t* end;   // end of the stream's bytes in the block
  stream source;
  bool at_end;            // the stream has delivered its last byte
  uint64_t input_left;    // bytes the stream may still deliver
  uint64_t stream_bytes;  // bytes taken from the stream so far
  uint64_t pad_bytes;     // zero bytes moved into bits past the stream's end

  // The next 16 bits, the next one most significant.
  uint16_t window() const { return static_cast<uint16_t>(bits >> 48); }

  // The next n bits, 1 <= n <= count.
  unsigned peek(unsigned n) const { return static_cast<unsigned>(bits >> (64 - n)); }

  // REQUIRES: n <= count.
  void consume(unsigned n) {
    bits <<= n;
    count -= n;
  }

  // Afterwards count is at least 56.
  void refill() {
    if (end - next >= 8) [[likely]] {
      load8();
    } else {
      refill_slow();
    }
  }

  // REQUIRES: n <= 16; count >= 16 before and after.
  unsigned take(unsigned n) {
    unsigned v = n ? peek(n) : 0;
    consume(n);
    if (count < 16) refill();
    return v;
  }

  // Bits consumed since the reader started.
  uint64_t consumed() const { return (stream_bytes - (end - next) + pad_bytes) * 8 - count; }
  // True once bits past the stream's last byte have been consumed: the
  // zeros read there were not the stream's.
  bool overran() const { return consumed() > stream_bytes * 8; }

  void load8() {
    uint64_t v;
    std::memcpy(&v, next, 8);
    bits |= __builtin_bswap64(v) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void refill_slow();
};

extern bit_reader lzh_reader;

// Starts lzh_reader on in, to take at most input_limit bytes of it, and
// loads the first 16 bits into the window.
void start_bit_reader(stream in, uint64_t input_limit = UINT64_MAX);

// The next 16 bits of the stream, the next one most significant.
inline uint16_t bit_window() { return lzh_reader.window(); }

// Discards the next n bits, 0 <= n <= 16.
void skip_bits(unsigned n);

// Returns the next n bits (0 <= n <= 16) as a number, first bit most
// significant, and consumes them; 0 for n = 0.
unsigned read_bits(unsigned n);

// Puts the stream back to just past the bytes a byte-at-a-time reader would
// have taken (see above); does nothing on a stream that cannot seek.
void finish_bit_reader();
