// The method-2 bit stream, both ways: fields most significant bit first.
//
// The reader has a 16-bit look-ahead (window()) that always holds a complete
// code.  It takes its input in blocks from a byte source (a bounded_source
// ends it at an entry's stored size); past the source's end every byte
// reads as 0.  When the stream ends (finish) it gives back to the source the
// bytes a reader taking one byte at a time would not have taken yet: the
// stream's first ceil((consumed + 16) / 8) bytes stay taken, which is at
// most three bytes beyond the last bit used.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/byte_io.h"

// The reader's state: a few words, which the decoder copies into a local
// for its hot loop and stores back, so that they live in registers.  The
// top `count` bits of `bits` are the next bits of the stream, the next one
// at bit 63; `count` is at least 16 after every public operation, so
// window() never needs a test.  The bits below `count` are either 0 or the
// stream bits that follow (refills OR the same bytes in again), never
// anything else.
struct bit_reader {
  // The input block (block_bytes, owned by whoever starts the reader) holds
  // eight zero bytes behind the stream's bytes in it, so that a load at its
  // last byte needs no test.
  static constexpr size_t block_capacity = 32768;
  static constexpr size_t block_bytes = block_capacity + 8;

  uint64_t bits;
  unsigned count;
  const uint8_t* next;  // next byte of the input block not yet in bits
  const uint8_t* end;   // end of the stream's bytes in the block
  uint8_t* block;
  byte_source* source;
  bool at_end;            // the source has delivered its last byte
  uint64_t stream_bytes;  // bytes taken from the source so far
  uint64_t pad_bytes;     // zero bytes moved into bits past the source's end

  // Starts on in, reading through block (block_bytes long), and loads the
  // first 16 bits into the window.
  void start(byte_source& in, uint8_t* input_block);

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

  // Returns the next n bits (0 <= n <= 16) as a number, first bit most
  // significant, and consumes them; 0 for n = 0.
  unsigned take(unsigned n) {
    unsigned v = n ? peek(n) : 0;
    consume(n);
    if (count < 16) refill();
    return v;
  }

  // Discards the next n bits, 0 <= n <= 16.
  void skip(unsigned n) { take(n); }

  // Bits consumed since the reader started.
  uint64_t consumed() const { return (stream_bytes - (end - next) + pad_bytes) * 8 - count; }
  // True once bits past the source's last byte have been consumed: the
  // zeros read there were not the stream's.
  bool overran() const { return consumed() > stream_bytes * 8; }

  // Gives back to the source the bytes a byte-at-a-time reader would not
  // have taken (see above); nothing when the source cannot take them back.
  void finish();

  void load8() {
    uint64_t v;
    std::memcpy(&v, next, 8);
    bits |= __builtin_bswap64(v) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void refill_slow();
};

// The writing half.  The low `count` bits of `bits` (0 to 31 between calls)
// are the bits not yet in `out`, the oldest most significant; the bits above
// them are left over and ignored.  Whole 32-bit words go into `out`, which
// goes to the sink when nearly full.
struct bit_writer {
  static constexpr int out_capacity = 4096;

  uint64_t bits;
  int count;
  int out_len;
  byte_sink* sink;
  bool failed;  // the sink took fewer bytes than given; nothing more goes to it
  uint8_t out[out_capacity];

  // Starts a bit stream on sink: nothing pending, 8 free positions in the
  // pending byte, no failure.
  void start(byte_sink& to);

  // Appends the n low bits of value, most significant first.
  // REQUIRES: 0 <= n <= 16 and value < 2^n.  n = 0 changes nothing.
  // A short write of the sink shows in failed.
  void put(int n, unsigned value) {
    bits = bits << n | value;
    count += n;
    if (count >= 32) {
      count -= 32;
      uint32_t word = static_cast<uint32_t>(bits >> count);
      out[out_len] = static_cast<uint8_t>(word >> 24);
      out[out_len + 1] = static_cast<uint8_t>(word >> 16);
      out[out_len + 2] = static_cast<uint8_t>(word >> 8);
      out[out_len + 3] = static_cast<uint8_t>(word);
      out_len += 4;
      if (out_len >= out_capacity - 4) flush();
    }
  }

  // Hands the complete bytes written so far to the sink.  The pending byte
  // (its zero padding included) stays behind and is never written: a stream
  // ends with the zero bits its writer appends.  A short write sets failed.
  void flush();

  // The pending byte, filled from its most significant bit, and its free
  // positions (1 to 8, 8 = empty).
  struct pending_byte {
    uint8_t bits;
    int free_positions;
  };
  pending_byte pending() const;
};
