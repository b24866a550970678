// The block copy: pieces from one stream to another, folding each piece into
// running_crc when asked.
//
// A copy that fits io_buffer goes through it.  A longer one (stored data of
// any size) goes through a block of its own, grown to what the largest copy
// so far needed and at most copy_block_limit: the host's reads and writes cost
// per call, and stdio hands requests of its buffer's size or more straight
// to the host, so a stream keeps its small buffer and its write failures
// still show at the write that caused them.

#include "archive/block_copy.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/crc16.h"
#include "core/memory.h"
#include "core/shared_buffer.h"
#include "host/files.h"

namespace {

uint8_t* block = nullptr;
size_t block_size = 0;

// The buffer for a copy of wanted bytes, and its size.
uint8_t* buffer_for(int64_t wanted, size_t& size) {
  allocate_io_buffer();
  if (wanted <= static_cast<int64_t>(io_buffer_size)) {
    size = io_buffer_size;
    return io_buffer;
  }
  if (block_size < copy_block_limit && static_cast<uint64_t>(wanted) > block_size) {
    size_t grown = size_t{32} << 10;
    while (grown < copy_block_limit && grown < static_cast<uint64_t>(wanted)) grown *= 2;
    grown = std::min(grown, copy_block_limit);
    std::free(block);
    block = static_cast<uint8_t*>(mem_alloc(grown));
    block_size = grown;
  }
  size = block_size;
  return block;
}

// What is left of in from its position, or more than any block when that
// cannot be told.
int64_t bytes_left(stream in) {
  const int64_t size = stream_size(in);
  const int64_t at = tell_file(in);
  if (size < 0 || at < 0) return static_cast<int64_t>(copy_block_limit);
  return std::max<int64_t>(size - at, 0);
}

}  // namespace

int copy_with_crc(stream in, stream out, int64_t count, bool fold) {
  if (count == -1) {
    size_t size = 0;
    uint8_t* buffer = buffer_for(bytes_left(in), size);
    for (;;) {
      size_t got = read_block(in, buffer, size);
      if (got == 0) return copy_ok;
      if (write_block(out, buffer, got) != got) return copy_short_write;
      if (fold) crc16_update(buffer, got);
    }
  }
  if (count <= 0) return copy_ok;
  size_t size = 0;
  uint8_t* buffer = buffer_for(count, size);
  while (count > 0) {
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
