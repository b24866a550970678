// Method 2: the LZH decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"

// One decoder decodes one stream at a time; it keeps its tables, window and
// input block (about 60 KiB, made when first used) for the next.  Decoders
// share nothing: each thread may run its own.
class lzh_decoder {
 public:
  lzh_decoder();
  ~lzh_decoder();
  lzh_decoder(lzh_decoder&&) noexcept;
  lzh_decoder& operator=(lzh_decoder&&) noexcept;

  // Decodes the stream that in gives (a bounded_source ends it at the
  // entry's stored size) up to its end marker, writing at most output_limit
  // bytes to out in chunks of 8192.  Afterwards in stands at most three
  // bytes past the end of the compressed data (where the source can give
  // bytes back).  Returns the CRC of the bytes written and how it ended:
  //   ok           the end marker came within the input; all written
  //   truncated    the stream needed bits past its input (its end marker,
  //                or a code description, was made of the zeros read
  //                there)
  //   too_long     it decoded to more than output_limit; exactly the limit
  //                was written
  //   bad_table    a code description that no table can hold; nothing of
  //                the chunk it came in was written
  //   write_error  out took fewer bytes than it was given
  //   interrupted  a break was pending after a chunk (it was not written)
  codec_result decode(byte_source& in, byte_sink& out, uint64_t output_limit = UINT64_MAX);

  // The pieces of decode.  start begins a stream on in and forgets any
  // earlier one; next_chunk then decodes up to 8192 bytes into the window
  // and returns them, fewer only at the end of the stream (done), which a
  // damaged code description also ends (bad).  finish gives back the bytes
  // read past the stream.
  void start(byte_source& in);
  std::span<const uint8_t> next_chunk();
  bool done() const;
  bool bad() const;
  void finish();
  // Bits of the stream consumed so far, and whether any of them lay past
  // the end of the input.
  uint64_t bits_consumed() const;
  bool overran() const;

  struct state;

 private:
  std::unique_ptr<state> state_;
};
