// Moving bytes between streams in large pieces, optionally folding them into
// running_crc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/files.h"

// The largest piece a copy reads and writes at a time.
constexpr size_t copy_block_limit = size_t{1024} << 10;

// count -1 copies to the end of in; count >= 0 copies exactly count bytes;
// any other negative count copies nothing.  Returns 0, 2 when a write came up
// short, 3 when in ended before count bytes (those it had are copied and
// folded all the same).  out may be null_output.  Pieces are of io_buffer's
// size for a short copy, of up to copy_block_limit bytes for a long one.
int copy_with_crc(stream in, stream out, int64_t count, bool fold);
