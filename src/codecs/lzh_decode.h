// Method 2: the LZH decoder.
#pragma once

#include <cstdint>

#include "codecs/decode_limits.h"
#include "host/files.h"

// Decodes from in to out (a stream, stdout or null_output) up to the end
// marker, folding the output into running_crc.  Reads at most limits.input
// bytes and writes at most limits.output.  Returns 0, or decode_damaged when
// the stream needed bits past its input (its end marker did not come within
// it) or decoded to more than limits.output; a code description the tables
// cannot hold is the fatal "Bad decode table".  The output goes out in
// chunks of 8192 bytes through the window, the first 8192 bytes of
// io_buffer.  Afterwards in stands at most three bytes past the end of the
// compressed data.
int lzh_decode(stream in, stream out, decode_limits limits = {});

// lzh_decode, except that a stream whose code descriptions its tables cannot
// hold returns -1 (nothing more written) instead of ending the run.  A
// description made of the zeros read past the input is the input's fault:
// decode_damaged.
int lzh_try_decode(stream in, stream out, decode_limits limits = {});

// The pieces of lzh_decode.  start_lzh_decoder starts the bit reader on in
// and forgets any earlier stream; decode_chunk then produces up to count
// bytes at the start of window and returns how many, fewer than count only
// at the end of the stream (lzh_stream_done), which a damaged code
// description also ends (lzh_stream_bad).
// REQUIRES: count == 8192 and window the same 8192 bytes on every call,
// since matches copy from the bytes of the previous chunk left in place
// (smaller counts stay inside the window but decode wrongly).
void start_lzh_decoder(stream in, uint64_t input_limit = UINT64_MAX);
unsigned decode_chunk(unsigned count, uint8_t* window);
bool lzh_stream_done();
bool lzh_stream_bad();
