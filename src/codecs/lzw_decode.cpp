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
// Two decoders share the tables and the buffered reader:
//
// - decode_reference reads one code at a time with read_code, unwinds every
//   string through the stack and writes one byte at a time with put_byte
//   into the output area: the plain algorithm, kept as the reference.
// - decode_fast is the one in use.  It unpacks 64 codes at once when the bit
//   position is on a byte boundary, the 64 codes lie in the buffered input
//   and no width change can fall among them; a group of 8 codes of width w
//   is exactly w bytes, so one routine per width unpacks with fixed shifts.
//   A sentinel (the clear code's value) ends the block; a real clear inside
//   it moves the bit position to just behind that clear and drops the rest.
//   Elsewhere it reads codes one at a time like the reference.
//
// Optimizations of decode_fast: it decodes into a window of recent output
// instead of the 8182-byte area, and remembers for each code where its
// string last appeared there.  The string of a new entry is the previous
// string plus the first byte of the current one, which the window holds
// side by side, so a code is usually one short copy from the window rather
// than a walk along its prefix chain (a dependent load per byte).  Codes
// whose string has left the window, or whose position is unknown because
// the stream is damaged, are unwound through the stack as the reference
// does.  Full blocks of 8182 bytes are written and folded into the CRC
// straight from the window, so the writes are those of the reference.
//
// A pending break is noticed at the next block read or written: the decoder
// stops there and reports it.
//
// Damaged streams: the tables are cleared on every call and every index
// written into them is a 13-bit code, so any chain stays inside them; a
// chain longer than any valid string (a loop) is a stack overflow; the table
// stops growing at 8192 entries.  Input is read up to its limit (the entry's
// stored size); a stream that needs bits beyond it, or beyond the end of the
// file, is truncated: an end code that came whole within the input is the
// only proper end.  Output stops at its limit (the entry's original size):
// a stream that decodes to more is too long.  The limit is checked where
// output is written, once per 8182-byte block, so it costs nothing per code.
// Both decoders end with the same status for any input, and with the same
// bytes when they succeed.  Other damage is caught by the caller's CRC
// comparison.

#include "codecs/lzw_decode.h"

#include <cstdint>
#include <cstring>

#include "codecs/crc16.h"
#include "codecs/lzw_format.h"
#include "host/console.h"

namespace {

constexpr size_t stack_size = 8020;
// A push that leaves fewer bytes than this below the stack pointer overflows,
// so at most 8008 bytes are pending: more than the 7934 of the longest valid
// string.
constexpr size_t stack_guard = 12;
constexpr size_t max_pending = stack_size - stack_guard;
// A code whose first byte lies at or behind this index triggers a refill, so
// no code reaches beyond index 8181 of the input area.
constexpr size_t refill_index = 8177;

// The window of decode_fast.  Once the output nears its end, the last
// window_keep bytes move to its start.  The slack behind it takes the
// longest string plus the overrun of 16-byte copies.
constexpr size_t window_size = size_t{1} << 20;
constexpr size_t window_keep = size_t{1} << 18;
constexpr size_t window_slack = max_pending + 64;
constexpr uint32_t no_position = UINT32_MAX;
// The window opens with the 256 byte values, where the literals' strings
// are found until they are written; output starts behind them.
constexpr size_t history_start = 256;

// The string table, with what decode_fast knows about each code's string:
// pos, where it was last written in the window (no_position when unknown),
// and len, its length, 0 marking a string that is not stable.  A string is
// stable when its chain leads only through entries made earlier since the
// last clear, as in every valid stream, so that no later entry can change
// it.  Only a damaged stream makes others (from a previous code that was
// not stable), and those are always unwound.  One block, so that one
// register reaches all four.
struct code_tables {
  uint32_t pos[lzw::table_records];
  uint16_t len[lzw::table_records];
  uint16_t prefix[lzw::table_records];
  uint8_t suffix[lzw::table_records];
};

// Only damaged streams consult entries they did not create; clearing
// makes them see the same (harmless) values on every call.
void prepare_tables(code_tables& tables) {
  std::memset(&tables, 0, sizeof(code_tables));
  for (unsigned c = 0; c < 256; ++c) {
    tables.pos[c] = c;
    tables.len[c] = 1;
  }
}

unsigned width_mask(unsigned width) { return (1u << width) - 1; }

// Copies len bytes from src to dst in 16-byte pieces, each loaded before it
// is stored.  REQUIRES: src + len <= dst, 15 bytes of slack behind dst + len.
// Pieces may read past src + len (bytes that only land in that slack).
inline void copy_string(uint8_t* dst, const uint8_t* src, size_t len) {
  for (size_t k = 0; k < len; k += 16) {
    uint8_t piece[16];
    std::memcpy(piece, src + k, 16);
    std::memcpy(dst + k, piece, 16);
  }
}

// Unpacks 64 codes of width W from 8 W bytes at p (reading up to 2 more).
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

// Unpacks 64 codes of the given width (9 to 13), each width with its own
// fixed shifts.
void unpack_codes(unsigned width, const uint8_t* p, uint16_t* codes) {
  switch (width) {
    case 9:
      return unpack_block<9>(p, codes);
    case 10:
      return unpack_block<10>(p, codes);
    case 11:
      return unpack_block<11>(p, codes);
    case 12:
      return unpack_block<12>(p, codes);
    default:
      return unpack_block<13>(p, codes);
  }
}

constexpr unsigned block_codes = 64;
// A block is only taken when it ends before the refill point, as the codes
// read one at a time would.
constexpr size_t block_bytes_max = block_codes * lzw::max_width / 8;
constexpr size_t block_end_limit = 8172;

// The codes of decode_fast, unpacked 64 at a time.  A sentinel (the clear
// code's value) behind the last one ends the block.  decode_fast keeps its
// place in the block in a local of its own, which stays in a register.
struct code_block {
  uint16_t codes[block_codes + 1] = {};
  uint32_t start = 0;  // the bit position of codes[0]
  unsigned width = 0;

  code_block() { codes[block_codes] = lzw::clear_code; }
  const uint16_t* used_up() const { return codes + block_codes; }
};

// The place in the block and the code to decode there, which is
// block_ready when a new block is to be read from its start.
struct block_step {
  const uint16_t* next;
  unsigned code;
};
constexpr unsigned block_ready = 0x10000;

}  // namespace

// What a decoder keeps from one stream to the next.  The window is made
// zero once, its first 256 bytes the byte values.
struct lzw_decoder::workspace {
  code_tables tables;
  uint8_t stack[stack_size];
  // Two zero bytes go behind the valid ones; unpacking reads two beyond.
  uint8_t in_area[lzw::block_size + 16];
  uint8_t out_area[lzw::block_size];
  uint8_t window[window_size + window_slack];

  workspace() {
    for (unsigned c = 0; c < 256; ++c) window[c] = static_cast<uint8_t>(c);
  }
};

namespace {

// State of one decoding run.
//
// Input area: in_area[0, valid) holds compressed bytes; bit_pos is the
// position of the next code in it.  Once a read comes up short (at_end) no
// more are tried, and two zero bytes behind the valid ones let a final code
// be read whole.  Output of the reference: out_area[0, out_used) holds
// decoded bytes not yet written.  Output of the fast decoder:
// window[written, cur) holds them, and window[0, cur) is recent output.
struct decoder {
  decoder(byte_source& source, byte_sink& sink, uint64_t output_limit, lzw_decoder::workspace& w)
      : in(source),
        out(sink),
        out_left(output_limit),
        tables(&w.tables),
        stack_base(w.stack),
        window(w.window),
        in_area(w.in_area),
        out_area(w.out_area) {}

  byte_source& in;
  byte_sink& out;
  uint64_t out_left;  // bytes that may still be written
  code_tables* tables;
  uint8_t* stack_base;
  uint8_t* window;
  uint8_t* in_area;
  uint8_t* out_area;
  size_t valid = 0;
  bool at_end = false;
  uint32_t bit_pos = 0;
  size_t out_used = 0;
  size_t cur = history_start;
  size_t written = history_start;
  codec_status failure = codec_status::ok;
  crc16 crc;

  unsigned width = lzw::min_width;
  unsigned max_code = lzw::initial_max_code;
  unsigned next_free = lzw::first_free_code;
  unsigned old_code = 0;
  // Whether old_code's string is stable (see code_tables), where it was
  // written in the window (no_position when unknown or not stable) and its
  // length.
  bool old_stable = false;
  uint32_t old_pos = no_position;
  unsigned old_len = 0;

  void reset_codes() {
    width = lzw::min_width;
    max_code = lzw::initial_max_code;
    next_free = lzw::first_free_code;
  }

  // Fills the area from in_area[keep] on; false when the read failed or a
  // break is pending (failure then says so).
  bool fill(size_t keep) {
    if (break_pending()) {
      failure = codec_status::interrupted;
      return false;
    }
    size_t room = lzw::block_size - keep;
    size_t got = room != 0 ? in.read(in_area + keep, room) : 0;
    if (got < room && in.failed()) return false;
    if (got < room) at_end = true;
    valid = keep + got;
    in_area[valid] = 0;
    in_area[valid + 1] = 0;
    return true;
  }

  // rd_dcode: the next code of the current width.  When the input has run
  // out, or failed (failure is set then), the end code.
  [[gnu::always_inline]] unsigned read_code() {
    size_t i = bit_pos >> 3;
    unsigned b = bit_pos & 7;
    if (i >= refill_index && !at_end) {
      size_t keep = valid - i;
      std::memmove(in_area, in_area + i, keep);
      if (!fill(keep)) {
        if (failure == codec_status::ok) failure = codec_status::read_error;
        return lzw::end_code;
      }
      i = 0;
      bit_pos = b;
    }
    bit_pos += width;
    // Past the input's last byte: the end code, with bit_pos past the last
    // bit, which finish reports as a truncated stream.
    if (i >= valid) return lzw::end_code;
    unsigned v = in_area[i] | (in_area[i + 1] << 8);
    if (b != 0) v = (v >> b) | (in_area[i + 2] << (16 - b));
    return v & width_mask(width);
  }

  // After a widening no entry has been added yet; a code read there that is
  // the end code plus the new top bit is the end code a writer sent at the
  // old width when the input ended right at the widening (a valid stream
  // names at most next_free there).  The bit comes from whatever follows.
  bool is_narrow_end_code(unsigned code) const {
    return next_free == max_code / 2 && code == next_free + lzw::end_code;
  }

  // Adds the entry for old_code's string plus first; false when the table
  // is full.
  bool add_entry(unsigned first) {
    if (next_free >= lzw::code_limit) return false;
    tables->prefix[next_free] = static_cast<uint16_t>(old_code);
    tables->suffix[next_free] = static_cast<uint8_t>(first);
    ++next_free;
    if (next_free >= max_code && width < lzw::max_width) {
      ++width;
      max_code *= 2;
    }
    return true;
  }

  // The first byte of old_code's string, or -1 when its chain is too long.
  int first_byte_of_old() const {
    unsigned c = old_code;
    size_t links = 0;
    while (c > 255) {
      c = tables->prefix[c];
      if (++links > max_pending) return -1;
    }
    return static_cast<int>(c);
  }

  // Pushes the string of code (by the rules of a code at or above
  // next_free too) on the stack; returns the new stack pointer with its
  // first byte in first, or null on a stack overflow.
  uint8_t* unwind(unsigned code, unsigned& first) const {
    uint8_t* sp = stack_base + stack_size;
    if (code >= next_free) {
      int byte = first_byte_of_old();
      if (byte < 0) return nullptr;
      *--sp = static_cast<uint8_t>(byte);
      code = old_code;
    }
    while (code > 255) {
      *--sp = tables->suffix[code];
      code = tables->prefix[code];
      if (static_cast<size_t>(sp - stack_base) < stack_guard) return nullptr;
    }
    first = code;
    return sp;
  }

  // --- The reference decoder's output.

  // Writes data[0, n) and folds it into the CRC, or as much of it as the
  // output's limit allows; false with failure set (short_write for a short
  // write) when not all of it went out or a break is pending.
  bool emit(const uint8_t* data, size_t n, codec_status short_write) {
    if (break_pending()) {
      failure = codec_status::interrupted;
      return false;
    }
    size_t take = n <= out_left ? n : static_cast<size_t>(out_left);
    if (take != 0) {
      if (!out.write(data, take)) {
        failure = short_write;
        return false;
      }
      crc.update(data, take);
      out_left -= take;
    }
    if (take == n) return true;
    failure = codec_status::too_long;
    return false;
  }

  // wr_dchar.
  bool put_byte(uint8_t byte) {
    if (out_used == lzw::block_size) {
      if (!emit(out_area, lzw::block_size, codec_status::write_error)) return false;
      out_used = 0;
    }
    out_area[out_used++] = byte;
    return true;
  }

  // The end code: writes what is left of data[0, n).  Right after a
  // widening, an end code may have been sent one bit narrower than it is
  // read (is_narrow_end_code), so its last bit need not be the stream's.
  codec_status finish(const uint8_t* data, size_t n) {
    if (failure != codec_status::ok) return failure;
    unsigned unsent = next_free == max_code / 2 ? 1 : 0;
    if (bit_pos - unsent > valid * 8) return codec_status::truncated;
    if (!emit(data, n, codec_status::last_write_error)) return failure;
    return codec_status::ok;
  }

  codec_status decode_reference();

  // --- The fast decoder's output.

  // Writes the full blocks of the window and moves it along when needed.
  bool drain() {
    while (cur - written >= lzw::block_size) {
      if (!emit(window + written, lzw::block_size, codec_status::write_error)) return false;
      written += lzw::block_size;
    }
    if (cur > window_size - 2 * (lzw::block_size + window_slack)) slide();
    return true;
  }

  void slide() {
    size_t shift = cur - window_keep - history_start;
    std::memmove(window + history_start, window + history_start + shift, window_keep);
    cur -= shift;
    written -= shift;
    auto moved = [shift](uint32_t pos) {
      return pos == no_position || pos < history_start + shift ? no_position
                                                               : static_cast<uint32_t>(pos - shift);
    };
    for (unsigned c = 0; c < 256; ++c) tables->pos[c] = c;
    for (unsigned c = lzw::first_free_code; c < next_free; ++c) tables->pos[c] = moved(tables->pos[c]);
    old_pos = moved(old_pos);
  }

  // Handles the code after a clear (or one read at the start): false when
  // the run is over, with status set.
  bool start_after_clear(codec_status& status);

  // Writes at cur, by unwinding, the string of a code that is neither clear
  // nor end (the cases decode_fast does not copy), and keeps the tables;
  // false on a stack overflow.
  bool write_string(unsigned code);

  // Where decode_fast goes on after taking a clear code from the block, next
  // standing behind it: behind the block's sentinel the next block is
  // unpacked when it can be (block_ready) or one code is read on its own,
  // which is returned; behind a real clear inside the block the codes are
  // read from right after it, and the clear is returned.
  block_step next_after_clear(code_block& b, const uint16_t* next);

  codec_status decode_fast();
};

codec_status decoder::decode_reference() {
  uint8_t* const stack_top = stack_base + stack_size;
  for (;;) {
    unsigned code = read_code();
    if (code == lzw::end_code) return finish(out_area, out_used);
    if (code == lzw::clear_code) {
      reset_codes();
      code = read_code();
      old_code = code;
      if (code == lzw::end_code) return finish(out_area, out_used);
      if (!put_byte(static_cast<uint8_t>(code))) return failure;
      continue;
    }
    if (code >= next_free && is_narrow_end_code(code)) return finish(out_area, out_used);
    unsigned first;
    uint8_t* sp = unwind(code, first);
    if (!sp) return codec_status::string_loop;
    if (!put_byte(static_cast<uint8_t>(first))) return failure;
    while (sp < stack_top) {
      if (!put_byte(*sp++)) return failure;
    }
    add_entry(first);
    old_code = code;
  }
}

bool decoder::start_after_clear(codec_status& status) {
  reset_codes();
  unsigned code = read_code();
  old_code = code;
  if (code == lzw::end_code) {
    status = finish(window + written, cur - written);
    return false;
  }
  old_stable = code < 256;
  old_pos = old_stable ? static_cast<uint32_t>(cur) : no_position;
  old_len = 1;
  window[cur++] = static_cast<uint8_t>(code);
  return true;
}

bool decoder::write_string(unsigned code) {
  size_t start = cur;
  unsigned table_end = next_free;
  unsigned first;
  uint8_t* sp = unwind(code, first);
  if (!sp) return false;
  size_t pending = static_cast<size_t>(stack_base + stack_size - sp);
  window[cur] = static_cast<uint8_t>(first);
  std::memcpy(window + cur + 1, sp, pending);
  cur += 1 + pending;
  unsigned len = static_cast<unsigned>(cur - start);
  bool stable = code < 256 || (code < table_end && tables->len[code] != 0) ||
                (code == table_end && old_stable);
  if (add_entry(window[start])) {
    tables->pos[table_end] = old_pos;
    tables->len[table_end] = old_stable ? static_cast<uint16_t>(old_len + 1) : 0;
  }
  if (code >= 256 && code < table_end && stable) {
    // Later uses copy from this, the most recent, copy.
    tables->pos[code] = static_cast<uint32_t>(start);
  }
  old_code = code;
  old_stable = stable;
  old_pos = stable ? static_cast<uint32_t>(start) : no_position;
  old_len = len;
  return true;
}

block_step decoder::next_after_clear(code_block& b, const uint16_t* next) {
  if (next != b.used_up() + 1) {
    bit_pos = b.start + static_cast<uint32_t>(next - b.codes) * b.width;
    return {b.used_up(), lzw::clear_code};
  }
  size_t i = bit_pos >> 3;
  if ((bit_pos & 7) == 0 && i + block_bytes_max < block_end_limit &&
      i + block_codes * width / 8 <= valid && next_free + block_codes < max_code) {
    unpack_codes(width, in_area + i, b.codes);
    b.start = bit_pos;
    b.width = width;
    bit_pos += block_codes * width;
    return {b.codes, block_ready};
  }
  return {b.used_up(), read_code()};
}

codec_status decoder::decode_fast() {
  code_block b;
  const uint16_t* next = b.used_up();
  codec_status status = codec_status::ok;

  // The state a code touches lives in locals while codes are decoded: every
  // byte stored into the window could alias the members, which the
  // compiler would otherwise reload after each store.  save() and load()
  // hand it over to the members around the slower paths.
  uint8_t* const win = window;
  code_tables* const t = tables;
  size_t at = cur;
  size_t drain_at = written + lzw::block_size;
  unsigned free_code = next_free;
  unsigned limit = max_code;
  unsigned previous = old_code;
  bool previous_stable = old_stable;
  uint32_t previous_pos = old_pos;
  unsigned previous_len = old_len;
  auto save = [&]() __attribute__((always_inline)) {
    cur = at;
    next_free = free_code;
    max_code = limit;
    old_code = previous;
    old_stable = previous_stable;
    old_pos = previous_pos;
    old_len = previous_len;
  };
  auto load = [&]() __attribute__((always_inline)) {
    at = cur;
    drain_at = written + lzw::block_size;
    free_code = next_free;
    limit = max_code;
    previous = old_code;
    previous_stable = old_stable;
    previous_pos = old_pos;
    previous_len = old_len;
  };

  for (;;) {
    unsigned code = *next++;
    if (code == lzw::clear_code) {
      save();
      const block_step step = next_after_clear(b, next);
      next = step.next;
      code = step.code;
      if (code == block_ready) continue;
      if (code == lzw::clear_code) {
        if (!start_after_clear(status)) return status;
        load();
        continue;
      }
    }
    if (code == lzw::end_code || (code == free_code + lzw::end_code && free_code == limit / 2)) {
      // The end code, or one sent before a widening (is_narrow_end_code).
      save();
      return finish(window + written, cur - written);
    }

    // The two common cases, both stable strings (a literal is one too); the
    // rest goes through write_string.
    size_t start = at;
    unsigned first;
    uint32_t pos;
    if (code < free_code && (pos = t->pos[code]) != no_position) {
      size_t len = t->len[code];
      first = win[pos];
      copy_string(win + at, win + pos, len);
      at += len;
      t->pos[code] = static_cast<uint32_t>(start);
    } else if (code == free_code && previous_pos != no_position) {
      first = win[previous_pos];
      copy_string(win + at, win + previous_pos, previous_len);
      win[at + previous_len] = static_cast<uint8_t>(first);
      at += previous_len + 1;
    } else {
      save();
      if (!write_string(code)) return codec_status::string_loop;
      load();
      goto written_out;
    }
    if (free_code < lzw::code_limit) {
      t->prefix[free_code] = static_cast<uint16_t>(previous);
      t->suffix[free_code] = static_cast<uint8_t>(first);
      t->pos[free_code] = previous_pos;
      t->len[free_code] = previous_stable ? static_cast<uint16_t>(previous_len + 1) : 0;
      if (++free_code >= limit && width < lzw::max_width) {
        ++width;
        limit *= 2;
      }
    }
    previous = code;
    previous_stable = true;
    previous_pos = static_cast<uint32_t>(start);
    previous_len = static_cast<unsigned>(at - start);

  written_out:
    if (at >= drain_at) {
      save();
      if (!drain()) return failure;
      load();
    }
  }
}

}  // namespace

lzw_decoder::lzw_decoder() = default;
lzw_decoder::~lzw_decoder() = default;
lzw_decoder::lzw_decoder(lzw_decoder&&) noexcept = default;
lzw_decoder& lzw_decoder::operator=(lzw_decoder&&) noexcept = default;

codec_result lzw_decoder::decode(byte_source& in, byte_sink& out, uint64_t output_limit,
                                 path which) {
  if (!work_) work_ = std::make_unique<workspace>();
  decoder d{in, out, output_limit, *work_};
  if (!d.fill(0) || d.valid == 0) {
    return {d.failure == codec_status::interrupted ? d.failure : codec_status::no_input, 0};
  }
  prepare_tables(work_->tables);
  codec_status status = which == path::fast ? d.decode_fast() : d.decode_reference();
  return {status, d.crc.value()};
}
