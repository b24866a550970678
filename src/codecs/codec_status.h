// How a coder's pass over one stream ended, and the CRC of its data.
#pragma once

#include <cstdint>

// Each coder's header says which of these it returns.
enum class codec_status {
  ok,
  read_error,        // reading the input failed
  write_error,       // the output took fewer bytes than it was given
  last_write_error,  // the same, for the LZW decoder's last, partial block
  no_input,          // the LZW decoder's first read gave nothing
  truncated,         // the stream needed bytes past the end of its input
  too_long,          // the stream decodes to more than the output may hold
  bad_table,         // an LZH code description that no code table can hold
  string_loop,       // an LZW string whose prefixes lead round in a loop
  interrupted,       // a break is pending: the coder stopped at a block's end
};

struct codec_result {
  codec_status status = codec_status::ok;
  // The CRC-16 of what the encoder read or the decoder wrote, up to where
  // it stopped.
  uint16_t crc = 0;
};
