// The reader refills 64 bits at a time from a private input block: eight
// bytes are loaded big-endian and ORed in below the valid bits, and the
// input pointer advances by the whole bytes that fitted.  The block keeps
// eight zero bytes past the stream's data, so the load never needs a bounds
// test, and past the stream's end those zeros are what the reader sees.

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
