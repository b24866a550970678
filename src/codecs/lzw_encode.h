// Method 1: the adaptive LZW compressor.
#pragma once

#include <memory>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"

// One encoder compresses one stream at a time; it keeps its tables (about
// 530 KiB, made by the first encode) for the next.  Encoders share nothing:
// each thread may run its own.
class lzw_encoder {
 public:
  lzw_encoder();
  ~lzw_encoder();
  lzw_encoder(lzw_encoder&&) noexcept;
  lzw_encoder& operator=(lzw_encoder&&) noexcept;

  // Compresses everything that in gives, from where it stands, to out.
  // Returns the CRC of the input read and ok; read_error when a read of in
  // failed, write_error when out took fewer bytes than it was given (either
  // way it stops soon after, and the caller removes what was written);
  // interrupted when a break was pending at the start of an input block
  // (the stream is then unfinished).
  codec_result encode(byte_source& in, byte_sink& out);

 private:
  struct tables;
  std::unique_ptr<tables> tables_;
};
