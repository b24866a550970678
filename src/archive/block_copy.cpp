// The block copy: pieces from one stream (or source) to another (or sink),
// folding each piece into a CRC when asked.
//
// A short copy goes through a block of copy_block_small bytes.  A longer one
// (stored data of any size) goes through a block as large as it needs, up to
// copy_block_limit: the host's reads and writes cost per call, and stdio
// hands requests of its buffer's size or more straight to the host, so a
// stream keeps its small buffer and its write failures still show at the
// write that caused them.  The block belongs to the copy and goes with it;
// the allocator keeps the memory at hand for the next copy.

#include "archive/block_copy.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/console.h"
#include "host/files.h"

namespace {

// The size of the block for a copy of wanted bytes.
size_t block_for(int64_t wanted) {
  if (wanted <= static_cast<int64_t>(copy_block_small)) return copy_block_small;
  size_t size = size_t{32} << 10;
  while (size < copy_block_limit && size < static_cast<uint64_t>(wanted)) size *= 2;
  return std::min(size, copy_block_limit);
}

// What is left of in from its position, or more than any block when that
// cannot be told.
int64_t bytes_left(stream in) {
  const int64_t size = stream_size(in);
  const int64_t at = tell_file(in);
  if (size < 0 || at < 0) return static_cast<int64_t>(copy_block_limit);
  return std::max<int64_t>(size - at, 0);
}

// The copy through a block of block bytes.
int copy_blocks(byte_source& in, byte_sink& out, int64_t count, size_t block, crc16* fold,
                progress_line* progress) {
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[block]);
  uint64_t done = 0;
  auto read_piece = [&](uint8_t* to, size_t n) {
    const size_t got = in.read(to, n);
    done += got;
    if (progress) progress->at(done);
    return got;
  };
  if (count == -1) {
    for (;;) {
      if (break_pending()) return copy_interrupted;
      size_t got = read_piece(buffer.get(), block);
      // A read that fails is no end of the file.
      if (got == 0) return in.failed() ? copy_short_read : copy_ok;
      if (!out.write(buffer.get(), got)) return copy_short_write;
      if (fold) fold->update(buffer.get(), got);
    }
  }
  while (count > 0) {
    if (break_pending()) return copy_interrupted;
    size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(block)));
    count -= static_cast<int64_t>(n);
    // What did arrive of a piece cut short still goes out, so the output
    // holds every byte the input had, whatever the piece's size.
    size_t got = read_piece(buffer.get(), n);
    if (fold) fold->update(buffer.get(), got);
    if (!out.write(buffer.get(), got)) return copy_short_write;
    if (got != n) return copy_short_read;
  }
  return copy_ok;
}

// A stream's copy: its block as large as what is left of it.
int copy_from(stream in, byte_sink& out, int64_t count, crc16* fold, progress_line* progress) {
  if (count != -1 && count <= 0) return copy_ok;
  file_source from(in);
  return copy_blocks(from, out, count, block_for(count == -1 ? bytes_left(in) : count), fold,
                     progress);
}

}  // namespace

int copy_with_crc(stream in, stream out, int64_t count, crc16* fold, progress_line* progress) {
  file_sink to(out);
  return copy_from(in, to, count, fold, progress);
}

int copy_with_crc(stream in, byte_sink& out, crc16* fold, progress_line* progress) {
  return copy_from(in, out, -1, fold, progress);
}

int copy_with_crc(byte_source& in, byte_sink& out, int64_t count, crc16* fold) {
  if (count != -1 && count <= 0) return copy_ok;
  return copy_blocks(in, out, count, block_for(count == -1 ? int64_t{copy_block_limit} : count), fold,
                     nullptr);
}
