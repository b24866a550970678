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
// sent are those of any other exact search.  A slot's 32-bit key is
// generation << 21 | prefix << 8 | byte, its code sits at the same index of
// a parallel array, and generation 0 marks a slot never used, so a clear is
// one increment (and a sweep of the keys only when the generation wraps).
//
// In front of it sits a direct-mapped cache of 16384 words (64 KiB), read
// with one load from the prefix and the byte.  Line prefix ^ byte << 6 is,
// for a given byte, a different line for every prefix, so a word only needs
// to hold the byte (with a valid bit) and the code: byte and line give back
// the prefix.  Every extension found in or added to the table is written
// there; about two searches in three end in the cache, and most of the rest
// are misses that the sparse table settles on the first probe.
//
// Bit writer: codes are gathered in a 64-bit accumulator and stored as whole
// bytes into the output area (the start of io_buffer), which is written out
// once it holds 8178 bytes.  The bytes are those of the stream format however
// they are grouped into writes.
//
// Failures are results: after a short write nothing more is written, and
// the parse stops at the next input block, so a full disk costs at most one
// block of work before the caller hears of it.

#include "codecs/lzw_encode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/crc16.h"
#include "codecs/lzw_format.h"
#include "core/memory.h"
#include "core/shared_buffer.h"
#include "host/files.h"

namespace {

// The output area is written out once this many bytes are complete.
constexpr size_t output_limit = 8178;

constexpr unsigned slot_bits = 16;
constexpr unsigned slot_count = 1u << slot_bits;
constexpr unsigned key_bits = 21;
constexpr uint32_t last_generation = (uint32_t{1} << (32 - key_bits)) - 1;

uint32_t* slot_keys = nullptr;
uint16_t* slot_codes = nullptr;
uint32_t generation = 0;

// A cache word is (0x100 | byte) << 13 | code; 0 matches no byte.
constexpr unsigned cache_lines = 2 * lzw::code_limit;
constexpr uint32_t code_mask = lzw::code_limit - 1;
uint32_t* cache = nullptr;

inline unsigned line_of(unsigned prefix, unsigned byte) { return prefix ^ byte << 6; }
inline uint32_t tag_of(unsigned byte) { return (0x100 | byte) << 13; }

void allocate_table() {
  if (slot_keys) return;
  slot_keys = static_cast<uint32_t*>(mem_alloc(slot_count * sizeof(uint32_t)));
  std::memset(slot_keys, 0, slot_count * sizeof(uint32_t));
  slot_codes = static_cast<uint16_t*>(mem_alloc(slot_count * sizeof(uint16_t)));
  cache = static_cast<uint32_t*>(mem_alloc(cache_lines * sizeof(uint32_t)));
}

// Forgets every entry.
void reset_table() {
  std::fill(cache, cache + cache_lines, 0u);
  if (++generation > last_generation) {
    std::memset(slot_keys, 0, slot_count * sizeof(uint32_t));
    generation = 1;
  }
}

inline unsigned slot_of(unsigned prefix, unsigned byte) {
  return ((prefix << 8 | byte) * 2654435761u) >> (32 - slot_bits);
}

// Codes go LSB first into acc; whole bytes move into the output area.
struct bit_writer {
  stream out;
  uint8_t* area;
  size_t used = 0;
  uint64_t acc = 0;
  unsigned bits = 0;
  bool failed = false;  // a write came up short; nothing more is written

  void write_out(size_t n) {
    if (!failed && n != 0 && write_block(out, area, n) != n) failed = true;
  }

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
      write_out(used);
      used = 0;
    }
  }

  // Writes what is left, the last byte padded with zero bits.
  void flush() {
    if (bits != 0) area[used++] = static_cast<uint8_t>(acc);
    write_out(used);
    used = 0;
  }
};

// The input area: blocks of io_buffer_in, each folded into running_crc.
struct byte_reader {
  stream in;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  bool failed = false;  // a read failed: the input ends there

  // False at the end of the input.
  bool refill() {
    size_t n = read_block(in, io_buffer_in, lzw::block_size);
    if (n < lzw::block_size && in != null_output && std::ferror(in)) {
      failed = true;
      return false;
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

  auto result = [&] {
    return reader.failed ? copy_short_read : writer.failed ? copy_short_write : copy_ok;
  };
  if (!reader.refill()) {
    writer.put(lzw::end_code, width);
    writer.flush();
    return result();
  }
  // Locals, so that the stores into the tables do not force reloads.
  uint32_t* const keys = slot_keys;
  uint16_t* const codes = slot_codes;
  uint32_t* const lines = cache;
  uint32_t gen = generation;
  unsigned prefix = *reader.next++;
  for (;;) {
    if (reader.next == reader.end && (writer.failed || !reader.refill())) break;
    unsigned k = *reader.next++;

    // The slot is fetched early, for when the cache has no answer.
    unsigned slot = slot_of(prefix, k);
    __builtin_prefetch(keys + slot);
    unsigned line = line_of(prefix, k);
    uint32_t tag = tag_of(k);
    uint32_t word = lines[line];
    if ((word & ~code_mask) == tag) {
      prefix = word & code_mask;
      continue;
    }
    // Slots of earlier generations count as empty.
    uint32_t key = gen << key_bits | prefix << 8 | k;
    uint32_t held;
    while ((held = keys[slot]) != key && held >> key_bits == gen) {
      slot = (slot + 1) & (slot_count - 1);
    }
    if (held == key) {
      unsigned child = codes[slot];
      lines[line] = tag | child;
      prefix = child;
      continue;
    }

    if (next_free < lzw::code_limit) {
      keys[slot] = key;
      codes[slot] = static_cast<uint16_t>(next_free);
      lines[line] = tag | next_free;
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
  return result();
}
