// What is left of the run's own allocators: raw blocks for the coders'
// tables.  Everything else lives in std::string and std::vector.  Running
// out of memory throws std::bad_alloc, which the front end reports as the
// fatal "Ran out of memory." where the run ends.
#pragma once

#include <cstddef>

// Allocation that never returns null: exhaustion throws std::bad_alloc.
// The block is released with std::free.
void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);
