// Moving bytes between streams through io_buffer, optionally folding them
// into running_crc.
#pragma once

#include <cstdint>

#include "archive/streams.h"

enum copy_result { copy_ok = 0, copy_short_write = 2, copy_short_read = 3 };

// count -1 copies to the end of in; count >= 0 copies exactly count bytes;
// any other negative count copies nothing.  Returns 0, 2 when a write came up
// short, 3 when in ended before count bytes.  out may be null_output.
int copy_with_crc(stream in, stream out, int64_t count, bool fold);
