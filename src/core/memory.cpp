#include "core/memory.h"

#include <cstdlib>
#include <cstring>

#include "core/report.h"

namespace {

const char out_of_memory[] = "Ran out of memory.\n";

char* pool_next = nullptr;
size_t pool_left = 0;

// Pool blocks live until the process ends; keeping every one listed keeps
// the abandoned tails reachable, as the leak checker wants them.
struct pool_block_list {
  char* block;
  pool_block_list* older;
};
pool_block_list* pool_blocks = nullptr;

}  // namespace

void* mem_alloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) prterror('f', out_of_memory);
  return block;
}

void* mem_realloc(void* block, size_t size) {
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) prterror('f', out_of_memory);
  return grown;
}

void* pool_alloc(size_t size) {
  if (size == 0) return nullptr;
  if (pool_left < size) {
    // Ask for a generous block, backing off by a sixth while the heap refuses.
    size_t tried = size > 512 ? size : 512;
    char* block = nullptr;
    while (tried >= size && !(block = static_cast<char*>(std::malloc(tried)))) {
      tried = tried / 6 * 5;
    }
    // The list node comes from the heap too, so its failure is reported
    // like the block's.
    auto* node = block ? static_cast<pool_block_list*>(std::malloc(sizeof(pool_block_list)))
                       : nullptr;
    if (!node) prterror('f', out_of_memory);
    *node = {block, pool_blocks};
    pool_blocks = node;
    pool_next = block;
    pool_left = tried;
  }
  char* result = pool_next;
  pool_next += size;
  pool_left -= size;
  return result;
}

char* str_dup(const char* text) {
  size_t n = std::strlen(text) + 1;
  return static_cast<char*>(std::memcpy(pool_alloc(n), text, n));
}
