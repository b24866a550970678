// The chain walk.  Each step seeks to the position the previous entry named
// (the first: first_pos), reads the entry there and checks its tag.  Every
// position read is remembered, so a chain that leads back to an entry already
// visited ends as an unreadable entry would, instead of looping for ever.
//
// Chains written by the add and pack commands run forwards through the file,
// so positions mostly arrive in increasing order and the sorted list of seen
// positions usually grows at its end.

#include "archive/chain_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/format.h"

namespace {

// What a walk by position reads at a time: many entries of small files.
constexpr size_t walk_block_size = 64 * 1024;

}  // namespace

chain_walk::chain_walk(stream s, uint32_t first_pos) : s_(s), next_pos_(first_pos) {}

chain_walk::chain_walk(int fd, uint32_t first_pos)
    : fd_(fd), block_(std::make_unique_for_overwrite<uint8_t[]>(walk_block_size)),
      next_pos_(first_pos) {}

int chain_walk::read_at(uint32_t position, dir_entry& e) {
  if (!s_) {
    // The record is taken from the block when the block holds all of it, or
    // all the file has of it; else the block is read again from position.
    const uint64_t end = block_start_ + block_size_;
    const bool held = block_read_ && position >= block_start_ && position <= end &&
                      (end - position >= fmt::entry_buffer_size || block_size_ < walk_block_size);
    if (!held) {
      block_read_ = true;
      block_start_ = position;
      block_size_ = 0;
      while (block_size_ < walk_block_size) {
        ssize_t n = pread(fd_, block_.get() + block_size_, walk_block_size - block_size_,
                          static_cast<off_t>(position + block_size_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        block_size_ += static_cast<size_t>(n);
      }
    }
    const size_t offset = position - block_start_;
    const size_t got = std::min<size_t>(block_size_ - offset, fmt::entry_buffer_size);
    if (got < fmt::short_entry_size) return -1;
    uint8_t b[fmt::entry_buffer_size] = {};
    std::memcpy(b, block_.get() + offset, got);
    decode_dir_entry(e, b);
    return 0;
  }
  if (seek_file(s_, position, 0) != 0) return -1;
  return read_dir_entry(e, s_);
}

bool chain_walk::first_visit(uint32_t position) {
  if (seen_.empty() || position > seen_.back()) {
    seen_.push_back(position);
    return true;
  }
  auto at = std::lower_bound(seen_.begin(), seen_.end(), position);
  if (at != seen_.end() && *at == position) return false;
  seen_.insert(at, position);
  return true;
}

walk_step chain_walk::next(dir_entry& e) {
  if (done_) return done_step_;
  walk_step step = walk_step::invalid;
  pos_ = next_pos_;
  if (first_visit(pos_)) {
    if (read_at(pos_, e) == 0 && e.entry_tag == fmt::tag) {
      if (e.next_entry_pos == 0) {
        step = walk_step::end;
      } else {
        next_pos_ = e.next_entry_pos;
        return walk_step::entry;
      }
    }
  }
  done_ = true;
  done_step_ = step;
  return step;
}
