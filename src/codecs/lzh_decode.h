// Method 2: the LZH decoder.
#pragma once

#include <cstdint>

#include "archive/streams.h"

// Decodes from in to out (a stream, stdout or null_output) up to the end
// marker, folding the output into running_crc.  Returns 0; a damaged stream
// is the fatal "Bad decode table".  The output goes out in chunks of 8192
// bytes through the window, the first 8192 bytes of io_buffer.  Afterwards in
// stands at most three bytes past the end of the compressed data.
int lzh_decode(stream in, stream out);

// lzh_decode, except that a stream whose code descriptions its tables cannot
// hold returns -1 (nothing more written) instead of ending the run.
int lzh_try_decode(stream in, stream out);

// The pieces of lzh_decode.  start_lzh_decoder starts the bit reader on in
// and forgets any earlier stream; decode_chunk then produces up to count
// bytes at the start of window and returns how many, fewer than count only
// at the end of the stream (lzh_stream_done), which a damaged code
// description also ends (lzh_stream_bad).
// REQUIRES: count == 8192 and window the same 8192 bytes on every call,
// since matches copy from the bytes of the previous chunk left in place
// (smaller counts stay inside the window but decode wrongly).
void start_lzh_decoder(stream in);
unsigned decode_chunk(unsigned count, uint8_t* window);
bool lzh_stream_done();
bool lzh_stream_bad();
