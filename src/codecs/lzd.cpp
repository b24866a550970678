// The LZW decoder.
//
// Algorithm: every code after the first one following a clear names a
// string; the decoder writes it out and adds a table entry for the previous
// code's string followed by this string's first byte.  A code equal to
// next_free names the entry it is itself creating: the previous string plus
// its own first byte.  A string is recovered by following prefix links from
// its code down to a literal, pushing the suffix bytes on the pending-byte
// stack, last byte first; the literal is its first byte, and the stack then
// holds the rest in order.
//
// Two decoders share the tables and the buffered reader and writer:
//
// - decode_reference reads one code at a time with read_code and writes one
//   byte at a time with put_byte: the plain algorithm, kept as the reference.
// - decode_fast unpacks 64 codes at once when the bit position is on a byte
//   boundary, the 64 codes lie in the buffered input and no width change can
//   fall among them; a group of 8 codes of width w is exactly w bytes, so one
//   routine per width unpacks with fixed shifts.  A sentinel (the clear
//   code's value) ends the block; a real clear inside it moves the bit
//   position to just behind that clear and drops the rest.  The first links
//   of a chain are unrolled, and strings that fit are stored straight into
//   the output area.  Where the conditions do not hold it reads codes one at
//   a time like the reference.
//
// Damaged streams: the tables are cleared on every call and every index
// written into them is a 13-bit code, so any chain stays inside them; a
// chain longer than any valid string (a loop) is a stack overflow; the table
// stops growing at 8192 entries; a stream that runs out of input ends as if
// its end code had come.  The caller's CRC comparison reports the damage.

#include "codecs/lzd.h"

#include <cstdint>
#include <cstring>

#include "archive/crcdefs.h"
#include "codecs/lzw_format.h"
#include "front/prterror.h"
#include "front/qob.h"

namespace {

constexpr size_t stack_size = 8020;
// A push that leaves fewer bytes than this below the stack pointer overflows,
// so at most 8008 bytes are pending: more than the 7934 of the longest valid
// string, and room for the unchecked pushes of the fast unwinding.
constexpr size_t stack_guard = 12;
constexpr size_t max_pending = stack_size - stack_guard;
// Slack behind the stack's top and the input area for fixed-size copies and
// loads that run past the bytes they use.
constexpr size_t copy_slack = 16;
// A code whose first byte lies at or behind this index triggers a refill, so
// no code reaches beyond index 8181 of the input area.
constexpr size_t refill_index = 8177;

uint16_t* prefix_of = nullptr;
uint8_t* suffix_of = nullptr;
uint8_t* stack_base = nullptr;

void prepare_tables() {
  if (!prefix_of) {
    prefix_of = static_cast<uint16_t*>(mem_alloc(lzw::table_records * sizeof(uint16_t)));
    suffix_of = static_cast<uint8_t*>(mem_alloc(lzw::table_records));
    stack_base = static_cast<uint8_t*>(mem_alloc(stack_size + copy_slack));
  }
  // Only damaged streams consult entries they did not create; clearing
  // makes them see the same (harmless) values on every call.
  std::memset(prefix_of, 0, lzw::table_records * sizeof(uint16_t));
  std::memset(suffix_of, 0, lzw::table_records);
}

unsigned width_mask(unsigned width) { return (1u << width) - 1; }

// State of one decoding run.
//
// Input area: io_buffer_in[0, valid) holds compressed bytes; bit_pos is the
// position of the next code in it.  Once a read comes up short (at_end) no
// more are tried, and two zero bytes behind the valid ones let a final code
// be read whole.  Output area: io_buffer[0, out_used) holds decoded bytes not
// yet written.
struct decoder {
  stream in;
  stream out;
  uint8_t* in_area = io_buffer_in;
  uint8_t* out_area = io_buffer;
  size_t valid = 0;
  bool at_end = false;
  uint32_t bit_pos = 0;
  size_t out_used = 0;
  lzd_status failure = lzd_status::ok;

  unsigned width = lzw::min_width;
  unsigned max_code = lzw::initial_max_code;
  unsigned next_free = lzw::first_free_code;
  unsigned old_code = 0;

  void reset_codes() {
    width = lzw::min_width;
    max_code = lzw::initial_max_code;
    next_free = lzw::first_free_code;
  }

  // Fills the area from in_area[keep] on; false when the read failed.
  bool fill(size_t keep) {
    size_t want = lzw::block_size - keep;
    size_t got = read_block(in, in_area + keep, want);
    if (got < want) {
      if (in != null_output && std::ferror(in)) return false;
      at_end = true;
    }
    valid = keep + got;
    in_area[valid] = 0;
    in_area[valid + 1] = 0;
    return true;
  }

  // rd_dcode: the next code of the current width.  When the input has run
  // out, or failed (failure is set then), the end code.
  unsigned read_code() {
    size_t i = bit_pos >> 3;
    unsigned b = bit_pos & 7;
    if (i >= refill_index && !at_end) {
      size_t keep = valid - i;
      std::memmove(in_area, in_area + i, keep);
      if (!fill(keep)) {
        failure = lzd_status::read_error;
        return lzw::end_code;
      }
      i = 0;
      bit_pos = b;
    }
    if (i >= valid) return lzw::end_code;
    bit_pos += width;
    unsigned v = in_area[i] | (in_area[i + 1] << 8);
    if (b != 0) v = (v >> b) | (in_area[i + 2] << (16 - b));
    return v & width_mask(width);
  }

  // Writes out and folds in the full output area.
  bool write_full_area() {
    if (write_block(out, out_area, lzw::block_size) != lzw::block_size) {
      failure = lzd_status::write_error;
      return false;
    }
    crc16_update(out_area, lzw::block_size);
    out_used = 0;
    return true;
  }

  // wr_dchar.
  bool put_byte(uint8_t byte) {
    if (out_used == lzw::block_size && !write_full_area()) return false;
    out_area[out_used++] = byte;
    return true;
  }

  // The end code: writes what is left.
  lzd_status finish() {
    if (failure != lzd_status::ok) return failure;
    if (out_used != 0) {
      if (write_block(out, out_area, out_used) != out_used) return lzd_status::output_error;
      crc16_update(out_area, out_used);
    }
    return lzd_status::ok;
  }

  // After a widening no entry has been added yet; a code read there that is
  // the end code plus the new top bit is the end code a writer sent at the
  // old width when the input ended right at the widening (a valid stream
  // names at most next_free there).  The bit comes from whatever follows.
  bool is_narrow_end_code(unsigned code) const {
    return next_free == max_code / 2 && code == next_free + lzw::end_code;
  }

  // Adds the entry for old_code's string plus first.
  void add_entry(unsigned first) {
    if (next_free >= lzw::code_limit) return;
    prefix_of[next_free] = static_cast<uint16_t>(old_code);
    suffix_of[next_free] = static_cast<uint8_t>(first);
    ++next_free;
    if (next_free >= max_code && width < lzw::max_width) {
      ++width;
      max_code *= 2;
    }
  }

  // The first byte of old_code's string, or -1 when its chain is too long.
  int first_byte_of_old() const {
    unsigned c = old_code;
    size_t links = 0;
    while (c > 255) {
      c = prefix_of[c];
      if (++links > max_pending) return -1;
    }
    return static_cast<int>(c);
  }

  lzd_status decode_reference();
  lzd_status decode_fast();

  // The code after a clear: a literal (its low 8 bits) or the end code.
  // False when it was the end code or the write failed.
  bool start_after_clear(bool& ended) {
    reset_codes();
    unsigned code = read_code();
    old_code = code;
    if (code == lzw::end_code) {
      ended = true;
      return false;
    }
    return put_byte(static_cast<uint8_t>(code));
  }
};

lzd_status decoder::decode_reference() {
  uint8_t* const stack_top = stack_base + stack_size;
  for (;;) {
    unsigned code = read_code();
    if (code == lzw::end_code) return finish();
    if (code == lzw::clear_code) {
      bool ended = false;
      if (!start_after_clear(ended)) return ended ? finish() : failure;
      continue;
    }
    unsigned in_code = code;
    uint8_t* sp = stack_top;
    if (code >= next_free) {
      if (is_narrow_end_code(code)) return finish();
      int first = first_byte_of_old();
      if (first < 0) return lzd_status::stack_overflow;
      *--sp = static_cast<uint8_t>(first);
      code = old_code;
    }
    while (code > 255) {
      *--sp = suffix_of[code];
      code = prefix_of[code];
      if (static_cast<size_t>(sp - stack_base) < stack_guard) return lzd_status::stack_overflow;
    }
    if (!put_byte(static_cast<uint8_t>(code))) return failure;
    while (sp < stack_top) {
      if (!put_byte(*sp++)) return failure;
    }
    add_entry(code);
    old_code = in_code;
  }
}

// Unpacks 64 codes of width W from 8 W bytes at p.
template <unsigned W>
void unpack_block(const uint8_t* p, uint16_t* codes) {
  constexpr uint32_t mask = (1u << W) - 1;
  for (unsigned g = 0; g < 8; ++g, p += W, codes += 8) {
    for (unsigned j = 0; j < 8; ++j) {
      const uint8_t* q = p + (j * W >> 3);
      uint32_t v = q[0] | (q[1] << 8) | (static_cast<uint32_t>(q[2]) << 16);
      codes[j] = static_cast<uint16_t>((v >> (j * W & 7)) & mask);
    }
  }
}

using unpack_routine = void (*)(const uint8_t*, uint16_t*);
constexpr unpack_routine unpack_by_width[] = {unpack_block<9>, unpack_block<10>, unpack_block<11>,
                                              unpack_block<12>, unpack_block<13>};

constexpr unsigned block_codes = 64;
// The bytes of the longest block; a block is only taken when it ends before
// the refill point, as the codes read one at a time would.
constexpr size_t block_bytes_max = block_codes * lzw::max_width / 8;
constexpr size_t block_end_limit = 8172;

lzd_status decoder::decode_fast() {
  uint8_t* const stack_top = stack_base + stack_size;
  uint16_t block[block_codes + 1];
  block[block_codes] = lzw::clear_code;
  const uint16_t* next = block + block_codes;  // used up
  uint32_t block_start = 0;
  unsigned block_width = 0;

  for (;;) {
    unsigned code = *next++;
    if (code == lzw::clear_code) {
      if (next == block + block_codes + 1) {
        // Sentinel: unpack the next block, or read one code.
        size_t i = bit_pos >> 3;
        if ((bit_pos & 7) == 0 && i + block_bytes_max < block_end_limit &&
            i + block_codes * width / 8 <= valid && next_free + block_codes < max_code) {
          unpack_by_width[width - lzw::min_width](in_area + i, block);
          block_start = bit_pos;
          block_width = width;
          bit_pos += block_codes * width;
          next = block;
          continue;
        }
        next = block + block_codes;
        code = read_code();
        if (code == lzw::clear_code) goto clear;
      } else {
        // A real clear inside the block: continue right behind it.
        bit_pos = block_start + static_cast<uint32_t>(next - block) * block_width;
        next = block + block_codes;
        goto clear;
      }
    }
    if (code == lzw::end_code) return finish();
    {
      unsigned in_code = code;
      uint8_t* sp = stack_top;
      if (code >= next_free) {
        if (is_narrow_end_code(code)) return finish();
        int first = first_byte_of_old();
        if (first < 0) return lzd_status::stack_overflow;
        *--sp = static_cast<uint8_t>(first);
        code = old_code;
      }
      // Eight links without the stack check: the guard has room for them.
#define QOB_LZD_LINK            \
  if (code <= 255) goto unwound; \
  *--sp = suffix_of[code];      \
  code = prefix_of[code];
      QOB_LZD_LINK QOB_LZD_LINK QOB_LZD_LINK QOB_LZD_LINK
      QOB_LZD_LINK QOB_LZD_LINK QOB_LZD_LINK QOB_LZD_LINK
#undef QOB_LZD_LINK
      while (code > 255) {
        *--sp = suffix_of[code];
        code = prefix_of[code];
        if (static_cast<size_t>(sp - stack_base) < stack_guard) return lzd_status::stack_overflow;
      }
    unwound:
      size_t pending = static_cast<size_t>(stack_top - sp);
      if (out_used + 1 + copy_slack <= lzw::block_size && pending <= copy_slack) {
        out_area[out_used] = static_cast<uint8_t>(code);
        std::memcpy(out_area + out_used + 1, sp, copy_slack);
        out_used += 1 + pending;
      } else if (out_used + 1 + pending <= lzw::block_size) {
        out_area[out_used] = static_cast<uint8_t>(code);
        std::memcpy(out_area + out_used + 1, sp, pending);
        out_used += 1 + pending;
      } else {
        if (!put_byte(static_cast<uint8_t>(code))) return failure;
        while (sp < stack_top) {
          if (!put_byte(*sp++)) return failure;
        }
      }
      add_entry(code);
      old_code = in_code;
    }
    continue;
  clear:
    bool ended = false;
    if (!start_after_clear(ended)) return ended ? finish() : failure;
  }
}

}  // namespace

lzd_status lzd_decode(stream in, stream out, lzd_path path) {
  decoder d{in, out};
  if (!d.fill(0) || d.valid == 0) return lzd_status::no_input;
  prepare_tables();
  return path == lzd_path::fast ? d.decode_fast() : d.decode_reference();
}

int lzd(stream in, stream out) {
  switch (lzd_decode(in, out)) {
    case lzd_status::ok:
      return 0;
    case lzd_status::no_input:
      return 1;
    case lzd_status::read_error:
      prterror('f', "I/O error in lzd:rd_dcode.\n");
      break;
    case lzd_status::write_error:
      prterror('f', "Write error in lzd:wr_dchar.\n");
      break;
    case lzd_status::output_error:
      prterror('f', "Output error in lzd().\n");
      break;
    case lzd_status::stack_overflow:
      prterror('f', "Stack overflow in lzd().\n");
      break;
  }
  return 0;
}
