/*
 * Moves blocks between a coder and one helper thread per object, so that inner reads or writes run
 * while the coder works. Both classes use two blocks strictly in turn (index ^ 1), and a block's
 * full flag, changed only under mutex_, says which side owns it. The owner touches the block's
 * other fields without the lock; setting or clearing full under the lock is what publishes them.
 * In the source the thread sets full and the reader clears it; in the sink the coder sets it and
 * the thread clears it.
 */
#include "codecs/overlapped_io.h"

#include <algorithm>
#include <cstring>

read_ahead_source::read_ahead_source(byte_source& inner, uint64_t limit, size_t block)
    : inner_(inner), left_(limit), hint_(inner.size_hint()) {
  if (hint_ >= 0 && static_cast<uint64_t>(hint_) > limit) hint_ = static_cast<int64_t>(limit);
  for (block_state& b : blocks_) b.bytes.resize(block);
  thread_ = std::thread(&read_ahead_source::fill, this);
}

// The thread looks at stopping_ only between blocks, so the join can wait for one inner read to
// return.
read_ahead_source::~read_ahead_source() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// The thread: fills the blocks in turn, each once the reader let go of it,
// until the input or the limit ends.
void read_ahead_source::fill() {
  for (int next = 0;; next ^= 1) {
    block_state& b = blocks_[next];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !b.full; });
      if (stopping_) return;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, b.bytes.size()));
    b.size = want != 0 ? inner_.read(b.bytes.data(), want) : 0;
    left_ -= b.size;
    // A short read or a spent limit ends the input. With a limit of 600 KiB and blocks of 256 KiB
    // the reads are 256, 256 and 88 KiB, and the third is last without another read to find the
    // end.
    b.last = b.size < want || left_ == 0;
    b.failed = b.last && inner_.failed();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      b.full = true;
    }
    changed_.notify_all();
    if (b.last) return;
  }
}

// Lets go of the block read and waits for the next; false at the end.
bool read_ahead_source::take_next() {
  // The last block is not let go of, so unread can still step back in it after the end.
  if (current_ >= 0 && blocks_[current_].last) {
    ended_ = true;
    failed_ = failed_ || blocks_[current_].failed;
    return false;
  }
  const int next = current_ < 0 ? 0 : current_ ^ 1;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ >= 0) blocks_[current_].full = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return blocks_[next].full; });
  }
  current_ = next;
  at_ = 0;
  return true;
}

size_t read_ahead_source::read(void* buffer, size_t count) {
  auto* to = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < count && !ended_) {
    if (current_ < 0 || at_ == blocks_[current_].size) {
      if (!take_next()) break;
      continue;
    }
    const block_state& b = blocks_[current_];
    const size_t n = std::min(count - got, b.size - at_);
    std::memcpy(to + got, b.bytes.data() + at_, n);
    at_ += n;
    got += n;
  }
  taken_ += got;
  return got;
}

int64_t read_ahead_source::size_hint() const {
  if (hint_ < 0) return -1;
  return taken_ >= static_cast<uint64_t>(hint_) ? 0 : hint_ - static_cast<int64_t>(taken_);
}

bool read_ahead_source::unread(size_t count) {
  if (count == 0) return true;
  // at_ counts the bytes taken from the current block; earlier ones may already be overwritten by
  // the thread.
  if (current_ < 0 || count > at_) return false;
  at_ -= count;
  taken_ -= count;
  ended_ = false;
  return true;
}

write_behind_sink::write_behind_sink(byte_sink& inner, size_t block) : inner_(inner), block_(block) {
  for (block_state& b : blocks_) b.bytes.reserve(block);
  thread_ = std::thread(&write_behind_sink::drain, this);
}

write_behind_sink::~write_behind_sink() {
  finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// The thread: writes the blocks in turn as they are handed over, each write
// as the coder made it; after a failure it writes nothing more.
void write_behind_sink::drain() {
  bool failed = false;
  for (int next = 0;; next ^= 1) {
    block_state& b = blocks_[next];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || b.full; });
      // A full block is written even when stopping_ is set; the thread leaves only once its next
      // block is empty.
      if (!b.full) return;
    }
    size_t failed_at = no_write;
    size_t failed_size = 0;
    const uint8_t* p = b.bytes.data();
    for (size_t i = 0; i < b.sizes.size() && !failed; ++i) {
      if (!inner_.write(p, b.sizes[i])) {
        failed = true;
        failed_at = b.first + i;
        failed_size = b.sizes[i];
      }
      p += b.sizes[i];
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_at != no_write) {
        failed_write_ = failed_at;
        failed_size_ = failed_size;
      }
      // Cleared after a failure too, or hand_off and finish would wait for ever.
      b.full = false;
    }
    changed_.notify_all();
  }
}

// Hands the block being filled to the thread and takes the other once the
// thread is done with it.
void write_behind_sink::hand_off() {
  block_state& b = blocks_[filling_];
  // writes_ does not yet count the write that caused the hand-off: with 10 taken and 4 held, first
  // is 6, and a failure at i = 2 is write 8.
  b.first = writes_ - b.sizes.size();
  const int next = filling_ ^ 1;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    b.full = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !blocks_[next].full; });
  }
  filling_ = next;
  blocks_[next].bytes.clear();
  blocks_[next].sizes.clear();
}

bool write_behind_sink::write(const void* data, size_t count) {
  if (finished_) return false;
  {
    // A failure seen by the thread stops the coder at its next write.
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_write_ != no_write) return false;
  }
  // A write is never split: one larger than block_ gets a block to itself, which grows to hold it.
  // The test for empty keeps a block without writes from being handed over.
  if (!blocks_[filling_].sizes.empty() && blocks_[filling_].bytes.size() + count > block_) hand_off();
  block_state& b = blocks_[filling_];
  const auto* p = static_cast<const uint8_t*>(data);
  b.bytes.insert(b.bytes.end(), p, p + count);
  b.sizes.push_back(count);
  ++writes_;
  return true;
}

bool write_behind_sink::finish() {
  if (!finished_) {
    finished_ = true;
    if (!blocks_[filling_].sizes.empty()) hand_off();
    std::unique_lock<std::mutex> lock(mutex_);
    // hand_off waits only for the other block, so the one just handed over is waited for here.
    changed_.wait(lock, [&] { return !blocks_[0].full && !blocks_[1].full; });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_write_ == no_write;
}
