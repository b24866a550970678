// Method 2: the LZH encoder.
#pragma once

#include "host/files.h"

// Compresses everything from in to out, folding the input into running_crc.
// Returns copy_ok, or copy_short_write when out took fewer bytes than it was
// given (a full disk): the encoder then stops soon after, and the caller
// removes what was written.  Never gives up on incompressible data; the
// caller decides what to keep.  Out of memory is fatal.
// REQUIRES: io_buffer allocated (its window holds the match finder's text).
int lzh_encode(stream in, stream out);

// The block coder behind lzh_encode, exposed for tests.  One block coder
// exists per process.

// Prepares the symbol buffer (allocated on first use: 16384 bytes, or less
// when memory is short) and the counters, and starts the bit writer on out.
void start_block_coder(stream out);
// Appends literal/length symbol c (0 to 509); for c >= 256 also the distance
// value p (0 to 8191).  Flushes a block first when a new group would start
// within 24 bytes of the buffer's end.
void emit_symbol(int c, unsigned p);
// Writes the collected symbols as one block and empties the counters.
void flush_block();
// Writes the last block and the end of the stream (the bit writer still has
// to hand its bytes to the stream: flush_bit_writer).
void finish_blocks();
