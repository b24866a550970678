// Moving bytes between streams, or from a byte source to a byte sink, in
// large pieces, optionally folding them into a running CRC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "host/files.h"
#include "host/progress_line.h"

// The largest piece a copy reads and writes at a time.
constexpr size_t copy_block_limit = size_t{1024} << 10;
// A copy of at most this many bytes goes in pieces of this size.
constexpr size_t copy_block_small = 16648;

// count -1 copies to the end of in; count >= 0 copies exactly count bytes;
// any other negative count copies nothing.  Returns copy_ok,
// copy_short_write when a write came up short, copy_short_read when in
// ended before count bytes or a read of it failed (what it gave is copied
// and folded all the same), copy_interrupted when a break is pending before
// a piece.  Every byte read is folded into *fold unless fold is null.
// Pieces are of copy_block_small bytes for a short copy, of up to
// copy_block_limit bytes for a long one.  The bytes read so far are told to
// progress after each piece unless it is null.
int copy_with_crc(stream in, stream out, int64_t count, crc16* fold,
                  progress_line* progress = nullptr);

// Copies the rest of in to out as copy_with_crc(in, stream, -1, ...) does
// to a stream: copy_short_write when out took fewer bytes than it was given.
int copy_with_crc(stream in, byte_sink& out, crc16* fold, progress_line* progress = nullptr);
// The same between a source and a sink (null_sink only reads and folds); a
// source may count what is read (counted_source).
int copy_with_crc(byte_source& in, byte_sink& out, int64_t count, crc16* fold);
