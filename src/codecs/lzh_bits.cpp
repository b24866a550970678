// Bit reader: it refills 64 bits at a time from its input block: eight
// bytes are loaded big-endian and ORed in below the valid bits, and the
// input pointer advances by the whole bytes that fitted.  The block keeps
// eight zero bytes past the stream's data, so the load never needs a bounds
// test, and past the stream's end those zeros are what the reader sees.
//
// Bit writer: fields are packed most significant bit first.  The writer keeps
// up to 31 bits in a 64-bit accumulator, moves them out 32 at a time into a
// buffer that goes to the sink in large writes, and empties the whole
// bytes of the accumulator only when it flushes; the bytes are exactly those
// of a writer that stores one byte at a time.

#include "codecs/lzh_bits.h"

void bit_reader::refill_slow() {
  if (!at_end) {
    size_t left = static_cast<size_t>(end - next);
    std::memmove(block, next, left);
    size_t room = block_capacity - left;
    size_t got = source->read(block + left, room);
    if (got == 0) at_end = true;
    stream_bytes += got;
    next = block;
    end = block + left + got;
    std::memset(block + left + got, 0, 8);
    if (end - next >= 8) {
      load8();
      return;
    }
  }
  load8();
  if (next > end) {
    pad_bytes += static_cast<uint64_t>(next - end);
    next = end;
  }
}

void bit_reader::start(byte_source& in, uint8_t* input_block) {
  *this = bit_reader{};
  block = input_block;
  source = &in;
  next = block;
  end = block;
  std::memset(block, 0, 8);
  refill();
}

void bit_reader::finish() {
  uint64_t wanted = (consumed() + 16 + 7) / 8;
  if (wanted < stream_bytes) source->unread(static_cast<size_t>(stream_bytes - wanted));
}

void bit_writer::start(byte_sink& to) {
  sink = &to;
  bits = 0;
  count = 0;
  out_len = 0;
  failed = false;
}

void bit_writer::flush() {
  // At most 3 whole bytes, and put flushes while 4 bytes are free.
  while (count >= 8) {
    count -= 8;
    out[out_len++] = static_cast<uint8_t>(bits >> count);
  }
  const size_t n = static_cast<size_t>(out_len);
  out_len = 0;
  // A full disk must not pass for a stored file: the encoder stops and its
  // caller removes what was written.
  if (n > 0 && !failed && !sink->write(out, n)) failed = true;
}

bit_writer::pending_byte bit_writer::pending() const {
  int r = count % 8;
  return {static_cast<uint8_t>((bits & ((1u << r) - 1)) << (8 - r)), 8 - r};
}
