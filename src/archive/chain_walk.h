// The one walk along an archive's chain of entries, shared by every command.
//
// A position met a second time is reported like an unreadable entry, so a
// damaged chain that loops back ends every walk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/records.h"

// What a command reports when a walk ends on an invalid entry.
inline constexpr char invalid_entry_text[] = "Directory entry in archive is invalid.\n";

enum class walk_step {
  entry,    // e holds the next entry; pos() is where it was read
  end,      // e holds the end-of-chain entry (next_entry_pos 0)
  invalid,  // short read, wrong tag, bad seek, or a position met before
};

class chain_walk {
 public:
  // The first call of next reads the entry at first_pos.
  chain_walk(stream s, uint32_t first_pos);
  // The same, reading the file open at fd by position through a buffer of
  // its own: the descriptor's offset is neither used nor moved, and a walk
  // over entries that lie close together reads each block once, with no
  // seek.  For a walk beside other readers of the same file.
  chain_walk(int fd, uint32_t first_pos);

  // Seeks to the next entry's position and reads it.  Once a walk has ended
  // (end or invalid), later calls give the same answer and read nothing.
  // On invalid, e may hold what was read and pos() is the position tried.
  walk_step next(dir_entry& e);

  // Makes the next call read at position instead of where the entry last
  // read points, for a command that moves every stored position by the same
  // amount.  The guard against positions met before still applies.  Does
  // nothing once the walk has ended.
  void redirect(uint32_t position) {
    if (!done_) next_pos_ = position;
  }

  // Position of the entry last read (or tried).
  uint32_t pos() const { return pos_; }

 private:
  // False when position was visited before; records it otherwise.
  bool first_visit(uint32_t position);
  // The entry at position, read as read_dir_entry reads it; 0 or -1.
  int read_at(uint32_t position, dir_entry& e);

  stream s_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> block_;  // by position: what was read last
  bool block_read_ = false;
  uint64_t block_start_ = 0;
  size_t block_size_ = 0;
  uint32_t next_pos_;
  uint32_t pos_ = 0;
  bool done_ = false;
  walk_step done_step_ = walk_step::end;
  std::vector<uint32_t> seen_;  // sorted
};
