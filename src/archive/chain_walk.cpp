// The chain walk.  Each step seeks to the position the previous entry named
// (the first: first_pos), reads the entry there and checks its tag.  Every
// position read is remembered, so a chain that leads back to an entry already
// visited ends as an unreadable entry would, instead of looping for ever.
//
// Chains written by the add and pack commands run forwards through the file,
// so positions mostly arrive in increasing order and the sorted list of seen
// positions usually grows at its end.

#include "archive/chain_walk.h"

#include <algorithm>

#include "archive/format.h"

chain_walk::chain_walk(stream s, uint32_t first_pos) : s_(s), next_pos_(first_pos) {}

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
  if (first_visit(pos_) && seek_file(s_, pos_, 0) == 0) {
    if (read_dir_entry(e, s_) == 0 && e.entry_tag == fmt::tag) {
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
