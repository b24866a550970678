// What is left of the run's own allocators: raw blocks for the coders'
// tables.  Everything else lives in std::string and std::vector.  Running
// out of memory throws std::bad_alloc, which the front end reports as the
// fatal "Ran out of memory." where the run ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocation that never returns null: exhaustion throws std::bad_alloc.
// The block is released with std::free.
void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);

// A large block of zeroed memory mapped on its own, with transparent huge
// pages asked for: a coder that fills tens of MiB of fresh memory would
// otherwise take a page fault (and a kernel lock) every 4 KiB.  Whether
// the kernel grants huge pages changes only the speed.  Exhaustion throws
// std::bad_alloc.  Not counted by malloc: docs/benchmarks.md states the
// bounds of what is kept in such blocks.
class large_block {
 public:
  large_block() = default;
  explicit large_block(size_t size);
  ~large_block();
  large_block(large_block&& other) noexcept;
  large_block& operator=(large_block&& other) noexcept;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;  // as mapped: the size asked for, in whole pages
};
