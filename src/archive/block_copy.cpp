// The block copy: pieces from one stream to another, folding each piece into
// running_crc when asked.
//
// A short copy goes through a buffer on the stack.  A longer one (stored
// data of any size) goes through a block of its own, as large as the copy
// and at most copy_block_limit: the host's reads and writes cost per call,
// and stdio hands requests of its buffer's size or more straight to the
// host, so a stream keeps its small buffer and its write failures still
// show at the write that caused them.

#include "archive/block_copy.h"

#include <algorithm>
#include <memory>

#include "codecs/crc16.h"
#include "host/console.h"

namespace {

// What is left of in from its position, or more than any block when that
// cannot be told.
int64_t bytes_left(stream in) {
  const int64_t size = stream_size(in);
  const int64_t at = tell_file(in);
  if (size < 0 || at < 0) return static_cast<int64_t>(copy_block_limit);
  return std::max<int64_t>(size - at, 0);
}

// The size of the block for a copy of wanted bytes: a power of two from
// 32 KiB up, at most copy_block_limit.
size_t block_size_for(int64_t wanted) {
  size_t size = size_t{32} << 10;
  while (size < copy_block_limit && static_cast<uint64_t>(size) < static_cast<uint64_t>(wanted)) {
    size *= 2;
  }
  return std::min(size, copy_block_limit);
}

int copy_pieces(stream in, stream out, int64_t count, bool fold, uint8_t* buffer, size_t size) {
  if (count == -1) {
    for (;;) {
      if (break_pending()) return copy_interrupted;
      size_t got = read_block(in, buffer, size);
      if (got == 0) return copy_ok;
      if (write_block(out, buffer, got) != got) return copy_short_write;
      if (fold) crc16_update(buffer, got);
    }
  }
  while (count > 0) {
    if (break_pending()) return copy_interrupted;
    size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(size)));
    count -= static_cast<int64_t>(n);
    // What did arrive of a piece cut short still goes out, so the output
    // holds every byte the input had, whatever the piece's size.
    size_t got = read_block(in, buffer, n);
    if (fold) crc16_update(buffer, got);
    if (write_block(out, buffer, got) != got) return copy_short_write;
    if (got != n) return copy_short_read;
  }
  return copy_ok;
}

}  // namespace

int copy_with_crc(stream in, stream out, int64_t count, bool fold) {
  if (count < -1 || count == 0) return copy_ok;
  const int64_t wanted = count == -1 ? bytes_left(in) : count;
  if (wanted <= static_cast<int64_t>(copy_small_size)) {
    uint8_t buffer[copy_small_size];
    return copy_pieces(in, out, count, fold, buffer, sizeof buffer);
  }
  const size_t size = block_size_for(wanted);
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  return copy_pieces(in, out, count, fold, block.get(), size);
}
