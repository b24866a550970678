// Method 1: the LZW decompressor.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"

// One decoder decodes one stream at a time; it keeps its tables and its
// window (about 1.1 MiB, made by the first decode) for the next.  Decoders
// share nothing: each thread may run its own.
class lzw_decoder {
 public:
  // The two ways to decode: the fast one in use, and the plain
  // one-code-at-a-time reference it is checked against.  For any input,
  // damaged or not, both end with the same status, and when that is ok with
  // the same bytes and CRC (after a failure they may have written different
  // amounts).
  enum class path { fast, reference };

  lzw_decoder();
  ~lzw_decoder();
  lzw_decoder(lzw_decoder&&) noexcept;
  lzw_decoder& operator=(lzw_decoder&&) noexcept;

  // Decodes the stream that in gives (a bounded_source ends it at the
  // entry's stored size) up to its end code, writing at most output_limit
  // bytes to out.  Returns the CRC of the bytes written and how it ended:
  //   ok                the end code was decoded and everything written
  //   no_input          the first read of in gave nothing; nothing written
  //   read_error        a later read of in failed
  //   write_error       writing a full output block stored fewer bytes
  //   last_write_error  writing the last output block stored fewer bytes
  //   string_loop       a string's prefix chain was longer than any valid one
  //   truncated         the input ended before the end code
  //   too_long          the output passed output_limit; exactly the limit
  //                     was written
  //   interrupted       a break was pending at a block read or written
  codec_result decode(byte_source& in, byte_sink& out, uint64_t output_limit = UINT64_MAX,
                      path which = path::fast);

  struct workspace;

 private:
  std::unique_ptr<workspace> work_;
};
