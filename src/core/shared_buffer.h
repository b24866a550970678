// The one I/O buffer that the coders and the block copy share today.  It is
// going away: each coder is to own its buffers.
#pragma once

#include <cstdint>

// io_buffer_size bytes from io_buffer; io_buffer_in points
// io_buffer_in_offset bytes into it.
constexpr unsigned io_buffer_size = 16648;
constexpr unsigned io_buffer_in_offset = 8196;
extern uint8_t* io_buffer;
extern uint8_t* io_buffer_in;

// Obtains io_buffer once (later calls do nothing).
void allocate_io_buffer();
