// The run's allocators.  Memory is never freed during a run: short strings
// come from a permanent pool, larger blocks from mem_alloc.  Allocation
// failures are fatal, so no caller ever sees a null block.
#pragma once

#include <cstddef>

// Allocation that never returns null: exhaustion is the fatal
// "Ran out of memory.".
void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);

// Permanent small blocks carved from pool blocks of at least 512 bytes;
// null only for size 0.  Blocks are never freed.
void* pool_alloc(size_t size);

// A pool copy of text, terminator included.
char* str_dup(const char* text);
