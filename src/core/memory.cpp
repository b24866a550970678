/*
 * Asks malloc and realloc for at least one byte, so null can only mean exhaustion.
 */
#include "core/memory.h"

#include <cstdlib>
#include <new>

void* mem_alloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* mem_realloc(void* block, size_t size) {
  void* grown = std::realloc(block, size ? size : 1);
  // block stays allocated when this throws.
  if (!grown) throw std::bad_alloc();
  return grown;
}
