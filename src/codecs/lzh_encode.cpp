// The LZH encoder (method 2).
//
// Parser.  For each position the match finder reports the longest earlier
// match.  A match is deferred by one position: if the next position offers a
// strictly longer match, the current byte goes out as a literal instead
// (one-position lazy matching).  Matches never run past the end of the
// input: match_len is clamped to the bytes left, and the match finder starts
// its next search from the clamped value.
//
// Block coder.  Symbols are buffered as bytes (a literal as its value, a
// match as length - 3 and the two bytes of its distance value, a flag byte in
// front of every group of eight telling which are matches), so a block's
// codes can be built from exact counts before any of it is written.  A block
// is flushed only at a group boundary once the buffer is within 24 bytes of
// full; a group of eight takes at most 25 bytes, so nothing overflows.
//
// Stream.  Each block: its symbol count (16 bits), the code-length code, the
// literal/length code lengths coded with it, the position code, then the
// symbols.  The stream ends with a block size of 0, written as the 7 + 16
// zero bits after the last block; the pending bits are left out.
//
// A failed write, a failed read or a pending break stops the parse: the
// rest would only be thrown away.
//
// Behind.  A block is complete once collected: where it ends depends on
// the symbols alone, never on their codes.  So the parse can hand each full
// buffer to a thread that codes and writes it, and fill the next buffer of
// a ring meanwhile; that thread alone touches the bit writer and the sink.

#include "codecs/lzh_encode.h"

#include <atomic>
#include <bit>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "codecs/lzh_match.h"
#include "codecs/lzh_parallel.h"

namespace {

constexpr int lit_len_symbols = LIT_LEN_SYMBOLS;
constexpr int pos_symbols = POS_SYMBOLS;
constexpr int clen_symbols = CLEN_SYMBOLS;
constexpr int min_match = MIN_MATCH;
constexpr int no_zero_run = -1;

}  // namespace

// The literal/length lengths are sent up to the last one in use.
int lzh_block_coder::used_lit_len_count() const {
  int n = lit_len_symbols;
  while (n > 0 && lit_len_lengths_[n - 1] == 0) --n;
  return n;
}

void lzh_block_coder::count_clen_freq() {
  uint16_t* const clen_freq = clen_freq_;
  const uint8_t* const lit_len_lengths = lit_len_lengths_;
  for (int i = 0; i < clen_symbols; ++i) clen_freq[i] = 0;
  int n = used_lit_len_count();
  int i = 0;
  while (i < n) {
    int k = lit_len_lengths[i++];
    if (k != 0) {
      ++clen_freq[k + 2];
      continue;
    }
    int run = 1;
    while (i < n && lit_len_lengths[i] == 0) {
      ++i;
      ++run;
    }
    if (run <= 2) {
      clen_freq[0] = static_cast<uint16_t>(clen_freq[0] + run);
    } else if (run <= 18) {
      ++clen_freq[1];
    } else if (run == 19) {
      ++clen_freq[0];
      ++clen_freq[1];
    } else {
      ++clen_freq[2];
    }
  }
}

void lzh_block_coder::write_lit_len_lengths() {
  const uint8_t* const lit_len_lengths = lit_len_lengths_;
  int n = used_lit_len_count();
  writer_.put(LIT_LEN_COUNT_BITS, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = lit_len_lengths[i++];
    if (k != 0) {
      write_clen_symbol(k + 2);
      continue;
    }
    int run = 1;
    while (i < n && lit_len_lengths[i] == 0) {
      ++i;
      ++run;
    }
    if (run <= 2) {
      for (int r = 0; r < run; ++r) write_clen_symbol(0);
    } else if (run <= 18) {
      write_clen_symbol(1);
      writer_.put(SHORT_RUN_BITS, static_cast<unsigned>(run - SHORT_RUN_MIN));
    } else if (run == 19) {
      write_clen_symbol(0);
      write_clen_symbol(1);
      writer_.put(SHORT_RUN_BITS, 15);
    } else {
      write_clen_symbol(2);
      writer_.put(LONG_RUN_BITS, static_cast<unsigned>(run - LONG_RUN_MIN));
    }
  }
}

// The short-length form: lengths 0 to 6 in 3 bits, 7 to 16 as "111", k - 7
// one bits and a zero bit; for the code-length code a 2-bit count of zero
// lengths follows the third.
void lzh_block_coder::write_small_lengths(int n_symbols, int count_bits, int zero_run_after) {
  const uint8_t* const small_lengths = small_lengths_;
  int n = n_symbols;
  while (n > 0 && small_lengths[n - 1] == 0) --n;
  writer_.put(count_bits, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = small_lengths[i++];
    if (k <= 6) {
      writer_.put(3, static_cast<unsigned>(k));
    } else {
      writer_.put(k - 3, (1u << (k - 3)) - 2);
    }
    if (i == zero_run_after) {
      // Lengths past n are 0 too, so the run may reach beyond n.
      while (i < 6 && small_lengths[i] == 0) ++i;
      writer_.put(CLEN_ZERO_RUN_BITS, static_cast<unsigned>(i - 3) & 3);
    }
  }
}

void lzh_block_coder::write_position(unsigned p) {
  int b = bit_length(p);
  writer_.put(small_lengths_[b], small_codes_[b]);
  if (b > 1) writer_.put(b - 1, p & ((1u << (b - 1)) - 1));
}

void lzh_block_coder::clear_counters(symbol_block& b) {
  for (int i = 0; i < lit_len_symbols; ++i) b.lit_len_freq[i] = 0;
  for (int i = 0; i < pos_symbols; ++i) b.pos_freq[i] = 0;
}

// The thread that writes the blocks behind, and the ring of buffers
// between it and the collecting thread: the blocks from head on, queued of
// them, are handed over, oldest first, and the next one is being collected.
// A sleeping thread woken costs the one that wakes it dearly, so a writer
// that has caught up sleeps until several blocks wait.  What a sink throws
// there comes back on the collecting thread at its next flush; the blocks
// handed after it are dropped unwritten.
struct lzh_block_coder::behind {
  static constexpr int ring_size = 8;
  static constexpr int wake_at = 4;  // blocks queued before the writer is woken

  std::mutex mutex;
  std::condition_variable writer_wake;
  std::condition_variable collector_wake;
  symbol_block ring[ring_size];
  int head = 0;
  int queued = 0;
  bool writer_asleep = false;
  bool collector_asleep = false;
  bool ending = false;
  std::atomic<bool> failed{false};
  std::exception_ptr thrown;
  std::thread thread;
};

lzh_block_coder::lzh_block_coder() : block_(&block_in_line_) {}

lzh_block_coder::~lzh_block_coder() { stop(); }

void lzh_block_coder::start(byte_sink& out) {
  stop();
  block_ = &block_in_line_;
  clear_counters(block_in_line_);
  write_pos_ = 0;
  flag_bit_ = 0;
  writer_.start(out);
}

void lzh_block_coder::start_behind(byte_sink& out) {
  start(out);
  behind_ = std::make_unique<behind>();
  for (symbol_block& blk : behind_->ring) clear_counters(blk);
  block_ = &behind_->ring[0];
  behind_->thread = std::thread([this] { write_behind(); });
}

void lzh_block_coder::write_behind() {
  behind& b = *behind_;
  std::unique_lock lock(b.mutex);
  for (;;) {
    if (b.queued == 0) {
      if (b.ending) return;
      b.writer_asleep = true;
      b.writer_wake.wait(lock, [&b] { return b.queued >= behind::wake_at || b.ending; });
      b.writer_asleep = false;
      continue;
    }
    symbol_block& blk = b.ring[b.head];
    const bool dropped = b.thrown != nullptr;
    lock.unlock();
    std::exception_ptr thrown;
    if (!dropped) {
      try {
        write_block(blk);
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    if (writer_.failed || thrown) b.failed.store(true, std::memory_order_relaxed);
    lock.lock();
    if (thrown && !b.thrown) b.thrown = thrown;
    b.head = (b.head + 1) % behind::ring_size;
    --b.queued;
    if (b.collector_asleep) b.collector_wake.notify_one();
  }
}

void lzh_block_coder::stop() { end_behind(); }

// Lets the thread write what was handed to it and end; what it threw.
std::exception_ptr lzh_block_coder::end_behind() {
  if (!behind_) return nullptr;
  {
    std::lock_guard lock(behind_->mutex);
    behind_->ending = true;
    behind_->writer_wake.notify_one();
  }
  behind_->thread.join();
  std::exception_ptr thrown = behind_->thrown;
  behind_.reset();
  return thrown;
}

bool lzh_block_coder::failed() const {
  return behind_ ? behind_->failed.load(std::memory_order_relaxed) : writer_.failed;
}

void lzh_block_coder::flush_block() {
  if (!behind_) {
    write_block(*block_);
    return;
  }
  behind& b = *behind_;
  std::unique_lock lock(b.mutex);
  if (b.thrown) std::rethrow_exception(b.thrown);
  ++b.queued;
  if (b.writer_asleep && b.queued >= behind::wake_at) b.writer_wake.notify_one();
  if (b.queued == behind::ring_size) {
    b.collector_asleep = true;
    b.collector_wake.wait(lock, [&b] { return b.queued < behind::ring_size; });
    b.collector_asleep = false;
  }
  // The writer empties each block's counters once written.
  block_ = &b.ring[(b.head + b.queued) % behind::ring_size];
}

void lzh_block_coder::write_block(symbol_block& blk) {
  uint16_t* const lit_len_freq = blk.lit_len_freq;
  const uint8_t* const lit_len_lengths = lit_len_lengths_;
  const uint16_t* const lit_len_codes = lit_len_codes_;
  bit_writer& w = writer_;
  uint16_t root =
      builder_.build_code(lit_len_symbols, lit_len_freq, lit_len_lengths_, lit_len_codes_);
  unsigned size = lit_len_freq[root];
  w.put(BLOCK_SIZE_BITS, size);
  if (root >= lit_len_symbols) {
    count_clen_freq();
    uint16_t root2 = builder_.build_code(clen_symbols, clen_freq_, small_lengths_, small_codes_);
    if (root2 >= clen_symbols) {
      write_small_lengths(clen_symbols, CLEN_COUNT_BITS, static_cast<int>(CLEN_ZERO_RUN_AFTER));
    } else {
      w.put(CLEN_COUNT_BITS, 0);
      w.put(CLEN_COUNT_BITS, root2);
    }
    write_lit_len_lengths();
  } else {
    w.put(CLEN_COUNT_BITS, 0);
    w.put(CLEN_COUNT_BITS, 0);
    w.put(LIT_LEN_COUNT_BITS, 0);
    w.put(LIT_LEN_COUNT_BITS, root);
  }
  uint16_t root3 = builder_.build_code(pos_symbols, blk.pos_freq, small_lengths_, small_codes_);
  if (root3 >= pos_symbols) {
    write_small_lengths(pos_symbols, POS_COUNT_BITS, no_zero_run);
  } else {
    w.put(POS_COUNT_BITS, 0);
    w.put(POS_COUNT_BITS, root3);
  }

  const uint8_t* buf = blk.bytes;
  int at = 0;
  unsigned flags = 0;
  for (unsigned i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      flags = buf[at++];
    } else {
      flags <<= 1;
    }
    if (flags & 0x80) {
      int c = buf[at++] + 256;
      w.put(lit_len_lengths[c], lit_len_codes[c]);
      unsigned p = static_cast<unsigned>(buf[at] << 8 | buf[at + 1]);
      at += 2;
      write_position(p);
    } else {
      int c = buf[at++];
      w.put(lit_len_lengths[c], lit_len_codes[c]);
    }
  }
  clear_counters(blk);
}

void lzh_block_coder::finish() {
  flush_block();
  if (std::exception_ptr thrown = end_behind()) std::rethrow_exception(thrown);
  writer_.put(7, 0);
  writer_.put(16, 0);
  writer_.flush();
}

// What an encoder keeps from one stream to the next.
struct lzh_encoder::state {
  match_finder finder;
  lzh_block_coder coder;
};

lzh_encoder::lzh_encoder(unsigned threads) { speculation_.workers = threads; }
lzh_encoder::~lzh_encoder() = default;
lzh_encoder::lzh_encoder(lzh_encoder&&) noexcept = default;
lzh_encoder& lzh_encoder::operator=(lzh_encoder&&) noexcept = default;

void lzh_encoder::set_speculation(const lzh_speculation& geometry) {
  const unsigned threads = speculation_.workers;
  speculation_ = geometry;
  speculation_.workers = threads;
}

namespace {

// The single finder, driven position by position: the matches of the
// positions the parser visits.
struct finder_matches {
  match_finder& mf;
  byte_source& in;
  int64_t at_ = 0;

  match_found first() {
    mf.load_window(in);
    return lowered();
  }
  match_found at(int64_t v) {
    mf.advance_by(static_cast<int>(v - at_));
    at_ = v;
    return lowered();
  }
  match_found lowered() {
    if (mf.match_len > mf.remaining) mf.match_len = mf.remaining;
    return {mf.match_len, mf.match_pos, mf.text_window[mf.pos]};
  }
  bool more() const { return mf.remaining > 0; }
  bool halted() const { return mf.halted; }
};

// One step of the parser at u, whose match is now: a literal, or a match
// and the jump past it.  at gives the match of a later position; the
// distance of a match is taken modulo the dictionary, as window indexes and
// positions agree there.
template <class At>
inline void parse_step(int64_t& u, match_found& now, At at, lzh_block_coder& coder) {
  const match_found last = now;
  now = at(u + 1);
  if (now.len > last.len || last.len < min_match) {
    coder.emit_symbol(last.byte, 0);
    ++u;
  } else {
    coder.emit_symbol(last.len + 256 - min_match,
                      static_cast<unsigned>(u + 1 - last.pos - 2) & (lzh_dict_size - 1));
    u += last.len;
    now = at(u);
  }
}

// The parser over the matches of Matches, which visits positions in
// increasing order.  Where the matches are records in memory, the steps
// whose lookups they all hold read them directly, with nothing to check
// on the way but the sink.
template <class Matches>
void parse(Matches& m, lzh_block_coder& coder) {
  match_found now = m.first();
  int64_t u = 0;
  while (m.more() && !coder.failed() && !m.halted()) {
    if constexpr (requires { m.fast_records(); }) {
      const int64_t stop = m.fast_end() - lzh_max_match;
      if (u <= stop) {
        const uint32_t* records = m.fast_records();
        const int64_t base = m.fast_base();
        auto recorded = [records, base](int64_t v) { return speculative_matches::record_at(records, v - base); };
        // The records were written on other cores: every cache line of
        // them is asked for ahead, as a match jumps over whole lines.
        constexpr int64_t ahead = 1024;  // records
        constexpr int64_t line = 64 / sizeof(uint32_t);
        int64_t asked = u - base;
        // A failed write stops the parse within a few thousand steps: the
        // sink takes nothing more after it either way.
        for (unsigned steps = 1; u <= stop; ++steps) {
          if (steps % 2048 == 0 && coder.failed()) break;
          for (const int64_t want = u - base + ahead; asked < want; asked += line) {
            __builtin_prefetch(records + asked);
          }
          parse_step(u, now, recorded, coder);
        }
        continue;
      }
    }
    parse_step(u, now, [&m](int64_t v) { return m.at(v); }, coder);
  }
}

// How a parse that stopped ended: the end of the stream written when its
// input ended.
codec_result finish_stream(lzh_block_coder& coder, bool interrupted, bool read_failed,
                           uint16_t crc) {
  if (interrupted) return {codec_status::interrupted, crc};
  if (read_failed) return {codec_status::read_error, crc};
  coder.finish();
  return {coder.failed() ? codec_status::write_error : codec_status::ok, crc};
}

}  // namespace

codec_result lzh_encoder::encode(byte_source& in, byte_sink& out) {
  last_stats_ = lzh_speculation_stats();
  if (!state_) state_ = std::make_unique<state>();
  if (speculation_.workers > 1) return encode_ahead(in, out);
  return encode_single(in, out);
}

codec_result lzh_encoder::encode_single(byte_source& in, byte_sink& out) {
  lzh_block_coder& coder = state_->coder;
  match_finder& mf = state_->finder;
  coder.start(out);
  finder_matches matches{mf, in};
  parse(matches, coder);
  return finish_stream(coder, mf.interrupted, mf.read_failed, mf.crc.value());
}

codec_result lzh_encoder::encode_ahead(byte_source& in, byte_sink& out) {
  // A source that knows it holds no more than the threshold goes to the
  // single finder at once, without being read ahead.
  const int64_t hint = in.size_hint();
  if (hint >= 0 && hint <= speculation_.threshold) return encode_single(in, out);
  speculative_matches ahead(in, speculation_);
  if (!ahead.above_threshold()) return encode_single(ahead.replay(), out);
  lzh_block_coder& coder = state_->coder;
  // The blocks go behind, on a thread that ends here however the parse
  // does: the sink may go once this returns.
  struct stop_at_exit {
    lzh_block_coder& coder;
    ~stop_at_exit() { coder.stop(); }
  } stop_guard{coder};
  coder.start_behind(out);
  parse(ahead, coder);
  last_stats_ = ahead.stats();
  return finish_stream(coder, ahead.interrupted(), ahead.read_failed(), ahead.crc());
}
