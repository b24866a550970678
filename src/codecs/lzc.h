// Method 1: the adaptive LZW compressor.
#pragma once

#include "archive/streams.h"

// Compresses everything from in (at its start) to out (at the data's
// position), folding the input into running_crc.  Returns 0; failures are
// fatal.
int lzc(stream in, stream out);
