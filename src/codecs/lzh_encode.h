// Method 2: the LZH encoder.
#pragma once

#include "archive/streams.h"

// Compresses everything from in to out, folding the input into running_crc.
// Returns 0.
int lzh_encode(stream in, stream out);
