// Method 2: the LZH decoder.
#pragma once

#include "archive/streams.h"

// Decodes from in to out (a stream, stdout or null_output) up to the end
// marker, folding the output into running_crc.  Returns 0; a damaged stream
// is the fatal "Bad decode table".
int lzh_decode(stream in, stream out);
