// The LZW encoder.
//
// Algorithm: greedy LZW parsing.  The current string is extended one input
// byte at a time while the table holds the extension; when it does not, the
// extension becomes the next free code, the current string's code is sent,
// and the new string starts with the byte that did not fit.  The writer
// assigns a code at the moment it sends the code of the string's prefix, so
// its next free code runs one ahead of the reader's; its width grows when
// next_free passes max_code, which is exactly when the reader's reaches it.
//
// String table: for each code its first child (the first code whose string
// is this one plus a byte), its next sibling (the next code with the same
// prefix) and the byte it adds.  The children of a string form a list in the
// order of their creation; searching means walking that list.
//
// Bit writer: codes are gathered in a 64-bit accumulator and stored as whole
// bytes into the output area (the start of io_buffer), which is written out
// once it holds 8178 bytes.  The bytes are those of the stream format however
// they are grouped into writes.

#include "codecs/lzc.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/crcdefs.h"
#include "codecs/lzw_format.h"
#include "front/prterror.h"
#include "front/qob.h"
#include "host/console.h"

namespace {

constexpr int16_t no_code = -1;
// The output area is written out once this many bytes are complete.
constexpr size_t output_limit = 8178;

// One block of 8202 records of 5 bytes, allocated on the first call.
int16_t* first_child = nullptr;
int16_t* next_sibling = nullptr;
uint8_t* code_byte = nullptr;

void allocate_table() {
  if (first_child) return;
  auto* block = static_cast<uint8_t*>(mem_alloc(lzw::table_records * 5));
  first_child = reinterpret_cast<int16_t*>(block);
  next_sibling = reinterpret_cast<int16_t*>(block + lzw::table_records * 2);
  code_byte = block + lzw::table_records * 4;
}

void reset_table() {
  for (unsigned c = 0; c <= lzw::code_limit; ++c) {
    first_child[c] = no_code;
    next_sibling[c] = no_code;
    code_byte[c] = 0xFF;
  }
}

void write_out(stream out, const uint8_t* data, size_t n) {
  console_poll();
  if (n != 0 && write_block(out, data, n) != n) {
    prterror('f', "Error writing during compression.\n");
  }
}

// Codes go LSB first into acc; whole bytes move into the output area.
struct bit_writer {
  stream out;
  uint8_t* area;
  size_t used = 0;
  uint64_t acc = 0;
  unsigned bits = 0;

  void put(unsigned code, unsigned width) {
    acc |= static_cast<uint64_t>(code) << bits;
    bits += width;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(area + used, &acc, sizeof acc);
    } else {
      for (unsigned k = 0; k < 3; ++k) area[used + k] = static_cast<uint8_t>(acc >> (8 * k));
    }
    used += bits >> 3;
    acc >>= bits & ~7u;
    bits &= 7;
    if (used >= output_limit) {
      write_out(out, area, used);
      used = 0;
    }
  }

  // Writes what is left, the last byte padded with zero bits.
  void flush() {
    if (bits != 0) area[used++] = static_cast<uint8_t>(acc);
    write_out(out, area, used);
    used = 0;
  }
};

// The input area: blocks of io_buffer_in, each folded into running_crc.
struct byte_reader {
  stream in;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;

  // False at the end of the input.
  bool refill() {
    size_t n = read_block(in, io_buffer_in, lzw::block_size);
    if (n < lzw::block_size && in != null_output && std::ferror(in)) {
      prterror('f', "Error reading input file during compression.\n");
    }
    crc16_update(io_buffer_in, n);
    next = io_buffer_in;
    end = io_buffer_in + n;
    return n != 0;
  }
};

}  // namespace

int lzc(stream in, stream out) {
  allocate_table();
  reset_table();
  unsigned width = lzw::min_width;
  unsigned max_code = lzw::initial_max_code;
  unsigned next_free = lzw::first_free_code;

  bit_writer writer{out, io_buffer};
  byte_reader reader{in};
  writer.put(lzw::clear_code, width);

  if (!reader.refill()) {
    writer.put(lzw::end_code, width);
    writer.flush();
    return 0;
  }
  unsigned prefix = *reader.next++;
  for (;;) {
    if (reader.next == reader.end && !reader.refill()) break;
    unsigned k = *reader.next++;

    int last = no_code;
    int child = first_child[prefix];
    while (child != no_code && code_byte[child] != k) {
      last = child;
      child = next_sibling[child];
    }
    if (child != no_code) {
      prefix = static_cast<unsigned>(child);
      continue;
    }

    if (next_free < lzw::code_limit) {
      auto code = static_cast<int16_t>(next_free);
      if (last == no_code) {
        first_child[prefix] = code;
      } else {
        next_sibling[last] = code;
      }
      first_child[code] = no_code;
      next_sibling[code] = no_code;
      code_byte[code] = static_cast<uint8_t>(k);
    }
    ++next_free;
    writer.put(prefix, width);
    prefix = k;
    if (next_free > max_code) {
      if (width == lzw::max_width) {
        writer.put(lzw::clear_code, width);
        reset_table();
        width = lzw::min_width;
        max_code = lzw::initial_max_code;
        next_free = lzw::first_free_code;
      } else {
        ++width;
        max_code *= 2;
      }
    }
  }
  writer.put(prefix, width);
  writer.put(lzw::end_code, width);
  writer.flush();
  return 0;
}
