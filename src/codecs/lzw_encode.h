// Method 1: the adaptive LZW compressor.
#pragma once

#include "host/files.h"

// Compresses everything from in (at its start) to out (at the data's
// position), folding the input into running_crc.  Returns copy_ok, or
// copy_short_write when out took fewer bytes than it was given (a full
// disk) and copy_short_read when reading in failed; either way it stops
// soon after, and the caller removes what was written.
int lzc(stream in, stream out);
