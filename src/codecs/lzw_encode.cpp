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
// bytes into the output area, which is written out once it holds 8178
// bytes.  The bytes are those of the stream format however
// they are grouped into writes.
//
// Failures are results: after a short write nothing more is written, and
// the parse stops at the next input block, so a full disk costs at most one
// block of work before the caller hears of it.  A pending break stops it
// there too, without finishing the stream.

#include "codecs/lzw_encode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/crc16.h"
#include "codecs/lzw_format.h"
#include "host/console.h"

namespace {

// The output area is written out once this many bytes are complete; the
// area has room for the eight-byte store behind them.
constexpr size_t output_limit = 8178;
constexpr size_t output_area = output_limit + 18;

constexpr unsigned slot_bits = 16;
constexpr unsigned slot_count = 1u << slot_bits;
constexpr unsigned key_bits = 21;
constexpr uint32_t last_generation = (uint32_t{1} << (32 - key_bits)) - 1;

// A cache word is (0x100 | byte) << 13 | code; 0 matches no byte.
constexpr unsigned cache_lines = 2 * lzw::code_limit;
constexpr uint32_t code_mask = lzw::code_limit - 1;

inline unsigned line_of(unsigned prefix, unsigned byte) { return prefix ^ byte << 6; }
inline uint32_t tag_of(unsigned byte) { return (0x100 | byte) << 13; }

inline unsigned slot_of(unsigned prefix, unsigned byte) {
  return ((prefix << 8 | byte) * 2654435761u) >> (32 - slot_bits);
}

}  // namespace

// The string table, its cache and the two areas.  Made zero, so that every
// key starts out as a slot never used.
struct lzw_encoder::tables {
  uint32_t slot_keys[slot_count];
  uint16_t slot_codes[slot_count];
  uint32_t cache[cache_lines];
  uint32_t generation;
  uint8_t input[lzw::block_size];
  uint8_t output[output_area];

  // Forgets every entry.
  void reset() {
    std::fill(cache, cache + cache_lines, 0u);
    if (++generation > last_generation) {
      std::memset(slot_keys, 0, sizeof slot_keys);
      generation = 1;
    }
  }
};

namespace {

// Codes go LSB first into acc; whole bytes move into the output area.
struct bit_writer {
  byte_sink& out;
  uint8_t* area;
  size_t used = 0;
  uint64_t acc = 0;
  unsigned bits = 0;
  bool failed = false;  // a write came up short; nothing more is written

  void write_out(size_t n) {
    if (!failed && n != 0 && !out.write(area, n)) failed = true;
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

// The input area: blocks of the input, each folded into the CRC.
struct byte_reader {
  byte_source& in;
  uint8_t* area;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  crc16 crc = {};
  bool failed = false;       // a read failed: the input ends there
  bool interrupted = false;  // a break is pending: the input ends here

  // False at the end of the input.
  bool refill() {
    if (break_pending()) {
      interrupted = true;
      return false;
    }
    size_t n = in.read(area, lzw::block_size);
    if (n < lzw::block_size && in.failed()) {
      failed = true;
      return false;
    }
    crc.update(area, n);
    next = area;
    end = area + n;
    return n != 0;
  }
};

}  // namespace

lzw_encoder::lzw_encoder() = default;
lzw_encoder::~lzw_encoder() = default;
lzw_encoder::lzw_encoder(lzw_encoder&&) noexcept = default;
lzw_encoder& lzw_encoder::operator=(lzw_encoder&&) noexcept = default;

codec_result lzw_encoder::encode(byte_source& in, byte_sink& out) {
  if (!tables_) tables_ = std::make_unique<tables>();
  tables& t = *tables_;
  t.reset();
  unsigned width = lzw::min_width;
  unsigned max_code = lzw::initial_max_code;
  unsigned next_free = lzw::first_free_code;

  bit_writer writer{out, t.output};
  byte_reader reader{in, t.input};
  writer.put(lzw::clear_code, width);

  auto result = [&]() -> codec_result {
    codec_status status = reader.interrupted ? codec_status::interrupted
                          : reader.failed    ? codec_status::read_error
                          : writer.failed    ? codec_status::write_error
                                             : codec_status::ok;
    return {status, reader.crc.value()};
  };
  if (!reader.refill()) {
    if (reader.interrupted) return result();
    writer.put(lzw::end_code, width);
    writer.flush();
    return result();
  }
  // Locals, so that the stores into the tables do not force reloads.
  uint32_t* const keys = t.slot_keys;
  uint16_t* const codes = t.slot_codes;
  uint32_t* const lines = t.cache;
  uint32_t gen = t.generation;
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
        t.reset();
        gen = t.generation;
        width = lzw::min_width;
        max_code = lzw::initial_max_code;
        next_free = lzw::first_free_code;
      } else {
        ++width;
        max_code *= 2;
      }
    }
  }
  if (reader.interrupted) return result();
  writer.put(prefix, width);
  writer.put(lzw::end_code, width);
  writer.flush();
  return result();
}
