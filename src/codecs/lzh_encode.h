// Method 2: the LZH encoder.
#pragma once

#include <bit>
#include <cstdint>
#include <exception>
#include <memory>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/lzh_bits.h"
#include "codecs/lzh_format.h"
#include "codecs/lzh_huffman.h"
#include "codecs/lzh_parallel.h"

// One encoder compresses one stream at a time; it keeps its match finder
// and block coder (about 460 KiB, made by the first encode) for the next.
// Encoders share nothing: each thread may run its own.
//
// With more than one thread, an input larger than the speculation's
// threshold has its matches found ahead on that many worker threads of the
// encoder's own (codecs/lzh_parallel.h), for the same bytes out, with one
// more thread that writes the blocks and, for a source of known size, one
// that reads it; smaller inputs, and every input with one thread, take the
// single finder.  The source's size hint makes the choice; without one,
// the encoder reads up to the threshold first.
class lzh_encoder {
 public:
  explicit lzh_encoder(unsigned threads = 1);
  ~lzh_encoder();
  lzh_encoder(lzh_encoder&&) noexcept;
  lzh_encoder& operator=(lzh_encoder&&) noexcept;

  // Compresses everything that in gives, from where it stands, to out.
  // Never gives up on incompressible data; the caller decides what to keep.
  // Returns the CRC of the input read and ok; read_error when a read of in
  // failed, write_error when out took fewer bytes than it was given (either
  // way it stops soon after, and the caller removes what was written);
  // interrupted when a break was pending as the window was to be filled
  // (the stream is then unfinished).
  codec_result encode(byte_source& in, byte_sink& out);

  // The geometry of the run ahead (its workers: the threads given), for
  // tests and benchmarks.
  void set_speculation(const lzh_speculation& geometry);
  // What the last encode's run ahead did; all zero when it took the single
  // finder.
  const lzh_speculation_stats& last_speculation() const { return last_stats_; }

  struct state;

 private:
  codec_result encode_single(byte_source& in, byte_sink& out);
  codec_result encode_ahead(byte_source& in, byte_sink& out);

  std::unique_ptr<state> state_;
  lzh_speculation speculation_;
  lzh_speculation_stats last_stats_;
};

// The block coder behind the encoder, exposed for tests: it collects
// symbols, builds a block's codes from their exact counts and writes the
// block through its bit writer.
//
// Started behind (start_behind), it codes and writes each full block on a
// thread of its own while the caller collects the next ones in a ring of
// buffers; the blocks, their bits and their order are the same.  A failed
// write then shows some blocks later (at most a ring's worth).
class lzh_block_coder {
 public:
  // The symbol buffer holds a block's symbols.
  static constexpr int buffer_size = 16384;

  lzh_block_coder();
  ~lzh_block_coder();
  lzh_block_coder(const lzh_block_coder&) = delete;
  lzh_block_coder& operator=(const lzh_block_coder&) = delete;

  // Empties the counters and starts the bit writer on out.
  void start(byte_sink& out);
  // As start, with the blocks written behind on a thread of the coder's.
  void start_behind(byte_sink& out);
  // Appends literal/length symbol c (0 to 509); for c >= 256 also the
  // distance value p (0 to 8191).  Flushes a block first when a new group
  // would start within 24 bytes of the buffer's end.
  void emit_symbol(int c, unsigned p);
  // Writes the last block and the end of the stream, and hands every
  // complete byte to the sink.
  void finish();
  // Ends a stream that is not to be finished: the blocks already flushed
  // are written, then the thread of start_behind (if any) ends.
  void stop();
  // True once the sink took fewer bytes than it was given.
  bool failed() const;

 private:
  // The number of significant bits of a distance value: its position symbol.
  static int bit_length(unsigned p) { return std::bit_width(p); }

  // Writes the collected symbols as one block and empties the counters;
  // the next symbol starts a block of its own only through emit_symbol,
  // which also starts its buffer over, and finish.
  void flush_block();

  // The symbols of one block, as collected, with their counts; the
  // counters have room for the code builder's internal nodes.
  struct symbol_block {
    uint16_t lit_len_freq[2 * LIT_LEN_SYMBOLS - 1];
    uint16_t pos_freq[2 * POS_SYMBOLS - 1];
    uint8_t bytes[buffer_size];
  };
  struct behind;

  void write_block(symbol_block& b);
  void write_behind();
  std::exception_ptr end_behind();
  void count_clen_freq();
  int used_lit_len_count() const;
  void write_clen_symbol(int t) { writer_.put(small_lengths_[t], small_codes_[t]); }
  void write_lit_len_lengths();
  void write_small_lengths(int n_symbols, int count_bits, int zero_run_after);
  void write_position(unsigned p);
  static void clear_counters(symbol_block& b);

  bit_writer writer_;
  code_builder builder_;
  int write_pos_ = 0;
  int flag_pos_ = 0;
  unsigned flag_bit_ = 0;
  uint16_t clen_freq_[2 * CLEN_SYMBOLS - 1];
  uint8_t lit_len_lengths_[LIT_LEN_SYMBOLS];
  uint16_t lit_len_codes_[LIT_LEN_SYMBOLS];
  uint8_t small_lengths_[CLEN_SYMBOLS];
  uint16_t small_codes_[CLEN_SYMBOLS];
  symbol_block* block_;  // the one being collected
  symbol_block block_in_line_;
  std::unique_ptr<behind> behind_;
};

// Inline: the parse calls it for every symbol.  The counters are kept in
// locals, as every byte stored could alias them and force a reload.
inline void lzh_block_coder::emit_symbol(int c, unsigned p) {
  unsigned flag_bit = flag_bit_ >> 1;
  int at = write_pos_;
  int flag_at = flag_pos_;
  if (flag_bit == 0) {
    flag_bit = 0x80;
    if (at >= buffer_size - 24) {
      flush_block();
      at = 0;
    }
    flag_at = at;
    block_->bytes[at++] = 0;
  }
  symbol_block& b = *block_;
  b.bytes[at++] = static_cast<uint8_t>(c);
  ++b.lit_len_freq[c];
  if (c >= 256) {
    b.bytes[flag_at] = static_cast<uint8_t>(b.bytes[flag_at] | flag_bit);
    b.bytes[at] = static_cast<uint8_t>(p >> 8);
    b.bytes[at + 1] = static_cast<uint8_t>(p);
    at += 2;
    ++b.pos_freq[bit_length(p)];
  }
  write_pos_ = at;
  flag_pos_ = flag_at;
  flag_bit_ = flag_bit;
}
