// Method 1: the LZW decompressor.
#pragma once

#include "codecs/decode_limits.h"
#include "host/files.h"

// Decodes from in (at the entry's data) to out (or null_output) until the
// end code, folding the output into running_crc (which the caller zeroes).
// Reads at most limits.input bytes and writes at most limits.output.
// Returns 0; 1 when the first read of in gives nothing; decode_damaged
// when the stream needed bytes past its input or decoded to more than
// limits.output.  Other failures are fatal.
int lzd(stream in, stream out, decode_limits limits = {});

// How a decoding run ended; lzd turns every failure but no_input into its
// fatal message.
enum class lzd_status {
  ok,              // the end code was decoded and everything written
  no_input,        // the first read of in gave nothing; nothing written
  read_error,      // a later read of in failed
  write_error,     // writing a full output block stored fewer bytes
  output_error,    // writing the last output block stored fewer bytes
  stack_overflow,  // a string's prefix chain was longer than any valid one
  truncated,       // the input ended (or its limit came) before the end code
  too_long,        // the output passed its limit; exactly the limit was written
};

// The two decoders behind lzd: the fast one that lzd uses, and the plain
// one-code-at-a-time reference it is checked against.  For any input,
// damaged or not, both end with the same status, and when that is ok with
// the same bytes and CRC (after a failure they may have written different
// amounts).
enum class lzd_path { fast, reference };

// Decodes as lzd does but reports failures instead of ending the run.
// REQUIRES: allocate_io_buffer() has been called.
lzd_status lzd_decode(stream in, stream out, lzd_path path = lzd_path::fast,
                      decode_limits limits = {});
