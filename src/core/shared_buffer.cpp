/*
 * Sets both pointers into one block, allocated on the first call.
 */
#include "core/shared_buffer.h"

#include "core/memory.h"

uint8_t* io_buffer = nullptr;
uint8_t* io_buffer_in = nullptr;

void allocate_io_buffer() {
  if (io_buffer) return;
  io_buffer = static_cast<uint8_t*>(mem_alloc(io_buffer_size));
  // Leaves 8452 bytes up to the block's end.
  io_buffer_in = io_buffer + io_buffer_in_offset;
}
