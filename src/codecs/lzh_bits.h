// The method-2 bit stream, both ways: fields most significant bit first.
//
// The reader has a 16-bit look-ahead (bit_window) that always holds a
// complete code.  One reader is active at a time (lzh_reader).  It takes at
// most its input limit of bytes from the stream (an entry's stored size);
// past them, or past the end of the stream, every byte reads as 0.  The
// reader takes its input in blocks; when the stream ends (finish_bit_reader)
// it is put back where a reader taking one byte at a time would stand: the
// stream's first ceil((consumed + 16) / 8) bytes taken, which is at most
// three bytes beyond the last bit used.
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

// The writing half.  One writer exists per process; the encoder uses it for
// one stream at a time.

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
