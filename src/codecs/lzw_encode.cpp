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
// The table only answers "is this extension a code, and which", so the codes
// sent are those of any other exact search; it is held in three parts.
//
// Pairs: every string begins with a byte, and its first extension is looked
// up in a direct table of 65536 codes indexed by the two bytes (0 for none).
// The strings of two bytes never enter the other parts.
//
// Lines: a direct-mapped cache of 32768 words in front of the slots, read
// with one load from the prefix and the byte.  Line prefix ^ byte << 7 is,
// for a given byte, a different line for every prefix, so a word only needs
// to hold the byte and the code (byte and line give back the prefix), and
// the generation of the slots below, so that a reset forgets the lines too.
// Every extension found in or added to the slots is written there.  Of the
// searches the pairs do not answer, seven in ten end in the cache, and
// nearly nine in ten of the rest are new strings.
//
// Slots: the exact table behind the cache, an open-addressing hash from
// (prefix code, byte) to the code of that extension, 32768 slots for the
// strings of three bytes or more (at most 7934), probed linearly.  A slot's
// 32-bit key is generation << 23 | prefix << 8 | byte, its code sits at the
// same index of a parallel array, and generation 0 marks a slot never used,
// so a clear is one increment (and a sweep of the keys and lines only when
// the generation wraps), and the pairs set are undone from a log: a short
// input costs little to forget.
//
// Optimizations.  The parse is a chain of dependent loads, and the one branch
// that cannot be predicted is the end of a string, known only once the load
// that misses has come back.  So that the next string does not wait for more
// loads after that, every step also looks up, from the input alone, the pair
// that begins with the byte just read and that pair's extension by the byte
// after it: the next string starts from what these found.  A search that
// hits in the cache goes on from the word just read: the next line is the
// word XOR a value made from the bytes and the generation only, one
// operation on the chain.
//
// Bit writer: codes are gathered in a 64-bit accumulator and stored as whole
// bytes into the output area, which is written out once it holds 32 KiB.
// The bytes are those of the stream format however they are grouped into
// writes.  Input is read in blocks of 32 KiB: both sizes keep the system
// calls few and the areas beside the tables in the second-level cache.
//
// Failures are results: after a short write nothing more is written, and
// the parse stops at the next input block, so a full disk costs at most one
// block of work before the caller hears of it.  A pending break stops it
// there too, without finishing the stream.

#include "codecs/lzw_encode.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "codecs/crc16.h"
#include "codecs/lzw_format.h"
#include "host/console.h"

namespace {

// The output area is written out once this many bytes are complete; a code
// stores 8 bytes from the first incomplete one.
constexpr size_t output_limit = 32768;
constexpr size_t output_slack = 8;

constexpr size_t input_block = 32768;
// The lookahead reads up to two bytes past the end of a block; they are
// never used.
constexpr size_t input_slack = 8;

constexpr unsigned slot_bits = 15;
constexpr unsigned slot_count = 1u << slot_bits;
constexpr unsigned key_bits = 23;
constexpr uint32_t last_generation = (uint32_t{1} << (32 - key_bits)) - 1;

constexpr unsigned line_shift = 7;  // line = prefix ^ byte << line_shift
constexpr unsigned line_count = 1u << (8 + line_shift);
static_assert(line_count >= 2 * lzw::code_limit);
// A word: generation << 23 | byte << 15 | code << 2, with the generation of
// the slots' keys, so that a reset empties the lines with the slots.  The
// code sits where the line's byte offset has its prefix, so that the word
// XOR the next byte is the address of the next line, with no scaling.
constexpr unsigned byte_shift = 15;
constexpr unsigned code_shift = 2;
static_assert(byte_shift + 8 == key_bits);
static_assert(sizeof(uint32_t) == 1u << code_shift);

constexpr unsigned pair_count = 1u << 16;

// The byte offset of the line of prefix and byte.
inline unsigned line_of(unsigned prefix, unsigned byte) {
  return (prefix ^ byte << line_shift) << code_shift;
}
inline uint32_t& line_at(uint32_t* lines, unsigned offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(lines) + offset);
}
// What a word holds beside the code, for this generation (shifted in
// place) and byte.
inline uint32_t tag_of(uint32_t generation_tag, unsigned byte) {
  return generation_tag | byte << byte_shift;
}

// A random offset per byte; consecutive prefixes are spread by an odd
// multiplier, so that the strings made in a run of equal bytes do not sit
// in one cluster of slots.
struct slot_offsets {
  uint16_t of[256];
  constexpr slot_offsets() : of() {
    for (unsigned k = 0; k < 256; ++k) {
      uint64_t z = (k + 1) * 0x9E3779B97F4A7C15u;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      of[k] = static_cast<uint16_t>(z ^ (z >> 31));
    }
  }
};
constexpr slot_offsets offsets;

inline unsigned slot_of(unsigned prefix, unsigned byte) {
  return (prefix * 40503u + offsets.of[byte]) & (slot_count - 1);
}

// Stores the low bytes of acc at p, least significant first (eight of them
// where that is one store).
inline void store_bits(uint8_t* p, uint64_t acc) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &acc, sizeof acc);
  } else {
    for (unsigned k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(acc >> (8 * k));
  }
}

}  // namespace

// The string table in its three parts and the two areas.  Made zero, so
// that every key starts out as a slot never used and every pair as none.
struct lzw_encoder::tables {
  uint32_t lines[line_count];
  uint32_t keys[slot_count];
  uint16_t codes[slot_count];
  uint16_t pairs[pair_count];
  uint16_t pair_log[lzw::code_limit];  // the pairs set since the last reset
  unsigned pairs_set;
  uint32_t generation;
  uint8_t input[input_block + input_slack];
  uint8_t output[output_limit + output_slack];

  // Forgets every string.
  void reset() {
    if (++generation > last_generation) {
      std::memset(keys, 0, sizeof keys);
      std::memset(lines, 0, sizeof lines);
      generation = 1;
    }
    for (unsigned i = 0; i < pairs_set; ++i) pairs[pair_log[i]] = 0;
    pairs_set = 0;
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
    store_bits(area + used, acc);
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

// The input area: blocks of input_block bytes, each folded into the CRC.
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
    size_t n = in.read(area, input_block);
    if (n < input_block && in.failed()) {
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

  // The writer's state in locals for the loop.
  uint8_t* op = writer.area + writer.used;
  uint8_t* const op_limit = writer.area + output_limit;
  uint64_t acc = writer.acc;
  unsigned bits = writer.bits;
  const uint8_t* next = reader.next;
  const uint8_t* end = reader.end;
  uint32_t key_tag = t.generation << key_bits;

  auto put = [&](unsigned code) __attribute__((always_inline)) {
    acc |= uint64_t{code} << bits;
    bits += width;
    store_bits(op, acc);
    op += bits >> 3;
    acc >>= bits & ~7u;
    bits &= 7;
    if (op >= op_limit) [[unlikely]] {
      writer.write_out(static_cast<size_t>(op - writer.area));
      op = writer.area;
    }
  };
  // After a code is sent; true when the table was cleared.
  auto grow = [&]() __attribute__((always_inline)) {
    if (next_free <= max_code) [[likely]] {
      return false;
    }
    if (width < lzw::max_width) {
      ++width;
      max_code *= 2;
      return false;
    }
    put(lzw::clear_code);
    t.reset();
    key_tag = t.generation << key_bits;
    width = lzw::min_width;
    max_code = lzw::initial_max_code;
    next_free = lzw::first_free_code;
    return true;
  };
  auto refill = [&]() __attribute__((always_inline)) {
    if (writer.failed || !reader.refill()) return false;
    next = reader.next;
    end = reader.end;
    return true;
  };

  unsigned first = *next++;  // the byte a string starts with
  unsigned last;             // the code of the unfinished string at the end
  for (;;) {
    // A string starts with first: its pair.
    if (next == end && !refill()) {
      last = first;
      break;
    }
    unsigned k = *next++;
    unsigned pair = first << 8 | k;
    unsigned code = t.pairs[pair];
  pair_known:
    // A run of strings of one byte, as random data makes: a loop of its own,
    // so that the writer's state stays in registers.
    while (code == 0) {
      if (next_free < lzw::code_limit) {
        t.pairs[pair] = static_cast<uint16_t>(next_free);
        t.pair_log[t.pairs_set++] = static_cast<uint16_t>(pair);
      }
      ++next_free;
      put(first);
      first = k;
      grow();
      if (next == end) break;
      k = *next++;
      pair = first << 8 | k;
      code = t.pairs[pair];
    }
    if (code == 0) continue;

    // Extensions of prefix, a string of two bytes or more.  line_next is
    // the line of prefix and next[0].
    unsigned prefix = code;
    unsigned line_next = line_of(prefix, next[0]);
    unsigned slot, line;
    uint32_t tag;
    // What the next string would start with, should this one end at k:
    // the pair of k and next[0], and the cache word of that pair and
    // next[1] (XOR its tag: below code_limit << code_shift when it holds
    // the extension).
    unsigned side_pair = 0, side = 0;
    uint32_t side_word = 0;
    bool side_known;
    for (;;) {
      if (next == end) {
        if (!refill()) {
          last = prefix;
          goto done;
        }
        line_next = line_of(prefix, next[0]);
      }
      k = *next++;
      side_pair = k << 8 | next[0];
      side = t.pairs[side_pair];
      side_word = line_at(t.lines, line_of(side, next[1])) ^ tag_of(key_tag, next[1]);
      side_known = true;

      line = line_next;
      tag = tag_of(key_tag, k);
      {
        // Kept opaque, so that the next line is one XOR from the word.
        uint32_t ahead = tag ^ next[0] << (line_shift + code_shift);
        asm("" : "+r"(ahead));
        uint32_t word = line_at(t.lines, line);
        uint32_t found = word ^ tag;
        if (found < lzw::code_limit << code_shift) {
          prefix = found >> code_shift;
          line_next = word ^ ahead;
          continue;
        }
      }
      slot = slot_of(prefix, k);
    search_slots : {
      uint32_t key = key_tag | prefix << 8 | k;
      uint32_t held;
      while ((held = t.keys[slot]) != key && (held & ~((1u << key_bits) - 1)) == key_tag) {
        slot = (slot + 1) & (slot_count - 1);
      }
      if (held == key) {
        prefix = t.codes[slot];
        line_at(t.lines, line) = tag | prefix << code_shift;
        line_next = line_of(prefix, next[0]);
        continue;
      }
      if (next_free < lzw::code_limit) {
        t.keys[slot] = key;
        t.codes[slot] = static_cast<uint16_t>(next_free);
        line_at(t.lines, line) = tag | next_free << code_shift;
      }
    }
      ++next_free;
      put(prefix);
      first = k;
      // The side lookups need both bytes after k, and a table that was not
      // cleared since.
      if (grow() || !side_known || end - next < 2) break;
      if (side == 0) {
        ++next;
        pair = side_pair;
        k = side_pair & 0xFF;
        code = 0;
        goto pair_known;
      }
      if (side_word < lzw::code_limit << code_shift) {
        prefix = side_word >> code_shift;
        next += 2;
        line_next = line_of(prefix, next[0]);
        continue;
      }
      // The pair's extension is not in the cache: on to the slots, with the
      // side lookups for its byte.
      prefix = side;
      k = next[1];
      next += 2;
      slot = slot_of(prefix, k);
      line = line_of(prefix, k);
      tag = tag_of(key_tag, k);
      side_known = end - next >= 2;
      if (side_known) {
        side_pair = k << 8 | next[0];
        side = t.pairs[side_pair];
        side_word = line_at(t.lines, line_of(side, next[1])) ^ tag_of(key_tag, next[1]);
      }
      goto search_slots;
    }
  }
done:
  if (reader.interrupted) return result();
  writer.used = static_cast<size_t>(op - writer.area);
  writer.acc = acc;
  writer.bits = bits;
  writer.put(last, width);
  writer.put(lzw::end_code, width);
  writer.flush();
  return result();
}
