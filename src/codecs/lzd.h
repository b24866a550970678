// Method 1: the LZW decompressor.
#pragma once

#include "archive/streams.h"

// Decodes from in (at the entry's data) to out (or null_output) until the
// end code, folding the output into running_crc (which the caller zeroes).
// Returns 0, or 1 when the first read of in fails.  Failures are fatal.
int lzd(stream in, stream out);
