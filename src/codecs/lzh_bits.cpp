// Bit reader: it refills 64 bits at a time from a private input block: eight
// bytes are loaded big-endian and ORed in below the valid bits, and the
// input pointer advances by the whole bytes that fitted.  The block keeps
// eight zero bytes past the stream's data, so the load never needs a bounds
// test, and past the stream's end those zeros are what the reader sees.
//
// Bit writer: fields are packed most significant bit first.  The writer keeps
// up to 31 bits in a 64-bit accumulator, moves them out 32 at a time into a
// buffer that goes to the stream in large writes, and empties the whole
// bytes of the accumulator only when it flushes; the bytes are exactly those
// of a writer that stores one byte at a time.

#include "codecs/lzh_bits.h"

namespace {

constexpr size_t input_capacity = 32768;
// Eight bytes of slack: a load at the last stream byte stays inside.
uint8_t input_block[input_capacity + 8];

}  // namespace

bit_reader lzh_reader;

void bit_reader::refill_slow() {
  if (!at_end) {
    size_t left = static_cast<size_t>(end - next);
    std::memmove(input_block, next, left);
    size_t room = input_capacity - left;
    if (input_left < room) room = static_cast<size_t>(input_left);
    size_t got = room != 0 ? read_block(source, input_block + left, room) : 0;
    if (got == 0) at_end = true;
    input_left -= got;
    stream_bytes += got;
    next = input_block;
    end = input_block + left + got;
    std::memset(input_block + left + got, 0, 8);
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

void start_bit_reader(stream in, uint64_t input_limit) {
  lzh_reader = bit_reader{};
  lzh_reader.source = in;
  lzh_reader.input_left = input_limit;
  lzh_reader.next = input_block;
  lzh_reader.end = input_block;
  std::memset(input_block, 0, 8);
  lzh_reader.refill();
}

void skip_bits(unsigned n) { lzh_reader.take(n); }

unsigned read_bits(unsigned n) { return lzh_reader.take(n); }

void finish_bit_reader() {
  bit_reader& r = lzh_reader;
  uint64_t wanted = (r.consumed() + 16 + 7) / 8;
  if (wanted < r.stream_bytes) {
    seek_file(r.source, -static_cast<int64_t>(r.stream_bytes - wanted), 1);
  }
}

bit_writer lzh_writer;

void start_bit_writer(stream out) {
  lzh_writer.sink = out;
  lzh_writer.bits = 0;
  lzh_writer.count = 0;
  lzh_writer.out_len = 0;
  lzh_writer.failed = false;
}

void flush_bit_writer() {
  bit_writer& w = lzh_writer;
  // At most 3 whole bytes, and write_bits flushes while 4 bytes are free.
  while (w.count >= 8) {
    w.count -= 8;
    w.out[w.out_len++] = static_cast<uint8_t>(w.bits >> w.count);
  }
  const size_t n = static_cast<size_t>(w.out_len);
  w.out_len = 0;
  // A full disk must not pass for a stored file: the encoder stops and its
  // caller removes what was written.
  if (n > 0 && !w.failed && write_block(w.sink, w.out, n) != n) w.failed = true;
}

bit_writer_state bit_writer_pending() {
  const bit_writer& w = lzh_writer;
  int r = w.count % 8;
  return {static_cast<uint8_t>((w.bits & ((1u << r) - 1)) << (8 - r)), 8 - r};
}
