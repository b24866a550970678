// The block copy: io_buffer-sized pieces from one stream to another, folding
// each piece into running_crc when asked.  Allocates nothing.

#include "archive/getfile.h"

#include <algorithm>

#include "archive/crcdefs.h"
#include "front/qob.h"

int copy_with_crc(stream in, stream out, int64_t count, bool fold) {
  if (count == -1) {
    for (;;) {
      size_t got = read_block(in, io_buffer, io_buffer_size);
      if (got == 0) return copy_ok;
      if (write_block(out, io_buffer, got) != got) return copy_short_write;
      if (fold) crc16_update(io_buffer, got);
    }
  }
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count, io_buffer_size));
    count -= static_cast<int64_t>(n);
    if (read_block(in, io_buffer, n) != n) return copy_short_read;
    if (fold) crc16_update(io_buffer, n);
    if (write_block(out, io_buffer, n) != n) return copy_short_write;
  }
  return copy_ok;
}
