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
// String table: an open-addressing hash from (prefix code, byte) to the code
// of that extension, 65536 slots for at most 7934 entries, probed linearly.
// The table only answers "is this extension a code, and which", so the codes
// sent are those of any other exact search; hashing makes the search one or
// two probes where walking a string's children costs up to 256.  Each slot's
// key carries the table generation, so a clear is one increment (and a
// sweep of the slots only when the generation counter wraps).  In front of
// it, each prefix code remembers the extension last found or made from it:
// a table small enough for the first-level cache that answers most
// searches with one load, since a string tends to be followed by what
// followed it last time.
//
// Bit writer: codes are gathered in a 64-bit accumulator and stored as whole
// bytes into the output area (the start of io_buffer), which is written out
// once it holds 8178 bytes.  The bytes are those of the stream format however
// they are grouped into writes.

#include "codecs/lzc.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/crcdefs.h"
#include "codecs/lzw_format.h"
#include "front/prterror.h"
#include "front/qob.h"
#include "host/console.h"

namespace {

// The output area is written out once this many bytes are complete.
constexpr size_t output_limit = 8178;

constexpr unsigned slot_bits = 16;
constexpr unsigned slot_count = 1u << slot_bits;
// A slot holds key << 16 | code, its key being generation << 21 |
// prefix << 8 | byte; generation 0 marks a slot never used.  Key and code
// share one load.
constexpr unsigned key_bits = 21;
constexpr uint64_t last_generation = (uint64_t{1} << (48 - key_bits)) - 1;

uint64_t* slots = nullptr;
uint64_t generation = 0;
// For each prefix code, the extension last found or made from it:
// child << 9 | byte, or no_extension, which matches no byte.
uint32_t* last_extension = nullptr;
constexpr uint32_t no_extension = 0x100;

void allocate_table() {
  if (slots) return;
  slots = static_cast<uint64_t*>(mem_alloc(slot_count * sizeof(uint64_t)));
  std::memset(slots, 0, slot_count * sizeof(uint64_t));
  last_extension = static_cast<uint32_t*>(mem_alloc(lzw::code_limit * sizeof(uint32_t)));
}

// Forgets every entry.
void reset_table() {
  std::fill(last_extension, last_extension + lzw::code_limit, no_extension);
  if (++generation > last_generation) {
    std::memset(slots, 0, slot_count * sizeof(uint64_t));
    generation = 1;
  }
}

inline unsigned slot_of(unsigned prefix, unsigned byte) {
  return ((prefix << 8 | byte) * 2654435761u) >> (32 - slot_bits);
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
  // Locals, so that the stores into the tables do not force reloads.
  uint64_t* const table = slots;
  uint32_t* const recent_of = last_extension;
  uint64_t gen = generation;
  unsigned prefix = *reader.next++;
  for (;;) {
    if (reader.next == reader.end && !reader.refill()) break;
    unsigned k = *reader.next++;

    // The slot is fetched early, for when the cache has no answer.
    unsigned slot = slot_of(prefix, k);
    __builtin_prefetch(table + slot);
    uint32_t recent = recent_of[prefix];
    if ((recent & 0x1FF) == k) {
      prefix = recent >> 9;
      continue;
    }
    // Slots of earlier generations count as empty.
    uint64_t key = gen << key_bits | prefix << 8 | k;
    uint64_t held;
    while ((held = table[slot]) >> 16 != key && held >> (16 + key_bits) == gen) {
      slot = (slot + 1) & (slot_count - 1);
    }
    if (held >> 16 == key) {
      unsigned child = static_cast<unsigned>(held & 0xFFFF);
      recent_of[prefix] = child << 9 | k;
      prefix = child;
      continue;
    }

    if (next_free < lzw::code_limit) {
      table[slot] = key << 16 | next_free;
      recent_of[prefix] = next_free << 9 | k;
    }
    ++next_free;
    writer.put(prefix, width);
    prefix = k;
    if (next_free > max_code) {
      if (width == lzw::max_width) {
        writer.put(lzw::clear_code, width);
        reset_table();
        gen = generation;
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
