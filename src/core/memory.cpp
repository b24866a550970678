#include "core/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

void* mem_alloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* mem_realloc(void* block, size_t size) {
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) throw std::bad_alloc();
  return grown;
}

namespace {

constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t small_page = size_t{4} << 10;

}  // namespace

// Mapped with a huge page's worth to spare, then cut down to a start on a
// huge-page boundary, since only whole aligned 2 MiB spans can be huge.
large_block::large_block(size_t size) {
  const size_t want = (std::max<size_t>(size, 1) + small_page - 1) / small_page * small_page;
  if (want > SIZE_MAX - huge_page) throw std::bad_alloc();
  const size_t mapped = want + huge_page;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = start + mapped - (aligned + want);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + want), tail);
  data_ = reinterpret_cast<uint8_t*>(aligned);
  size_ = want;
  madvise(data_, size_, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
}

large_block::~large_block() { release(); }

large_block::large_block(large_block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

large_block& large_block::operator=(large_block&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void large_block::release() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
