// What the decoding of one stored entry may take and give.  The entry's
// packed_size bounds the compressed bytes a decoder reads, so a stream never
// runs on into the bytes of the next entry (which a pack would not copy);
// its orig_size bounds the bytes written, so a damaged or hostile stream
// cannot fill the disk past the free-space check made for that size.
#pragma once

#include <cstdint>

struct decode_limits {
  // Compressed bytes the decoder may read.  Past them it reads zero bytes,
  // as at the end of the input; a stream that needs those bytes is damaged.
  uint64_t input = UINT64_MAX;
  // Bytes the decoder may write.  A stream that decodes to more is damaged;
  // exactly this many are written.
  uint64_t output = UINT64_MAX;
};

// The result of lzd and lzh_decode for a stream that needed bytes past its
// input or decoded to more than its output may hold.
constexpr int decode_damaged = 2;
