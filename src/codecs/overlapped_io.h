// Reading and writing beside the coder: a source that reads ahead and a sink
// that writes behind, each on a thread of its own, so that the host's reads
// and writes of one large file overlap its coding.
//
// Each holds two blocks: one the coder reads from (or fills) while the other
// is read (or written) by its thread.  Neither changes what the coder sees:
// the source gives the same bytes and ends where its inner source does, and
// the sink hands its inner sink the coder's writes one for one, in order, so
// that a write that fails is the same write as without it, only noticed
// later.  Worth it only for large files: each starts a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/byte_io.h"

// The first limit bytes of inner, read ahead in blocks of block bytes.  inner
// is read only by this source's thread until the source is destroyed.
class read_ahead_source final : public byte_source {
 public:
  read_ahead_source(byte_source& inner, uint64_t limit, size_t block = size_t{256} << 10);
  ~read_ahead_source() override;
  read_ahead_source(const read_ahead_source&) = delete;
  read_ahead_source& operator=(const read_ahead_source&) = delete;

  size_t read(void* buffer, size_t count) override;
  bool failed() const override { return failed_; }
  // What inner said was left as the source was made, less what was read
  // since: inner itself is its thread's.
  int64_t size_hint() const override;
  // Gives back bytes of the block being read only.
  bool unread(size_t count) override;

 private:
  struct block_state {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    bool full = false;    // read and not yet taken
    bool last = false;    // the input ends with it
    bool failed = false;  // and reading failed there
  };
  void fill();
  bool take_next();

  byte_source& inner_;
  uint64_t left_;  // bytes the thread may still read
  int64_t hint_;   // inner's hint at the start, within the limit
  uint64_t taken_ = 0;  // bytes read and not given back
  std::mutex mutex_;
  std::condition_variable changed_;
  block_state blocks_[2];
  bool stopping_ = false;
  // The reader's side: the block it reads from and where.
  int current_ = -1;
  size_t at_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

// Writes to inner behind the coder, in blocks of about block bytes.  After a
// write of inner failed, every write fails; finish tells which one did.
class write_behind_sink final : public byte_sink {
 public:
  explicit write_behind_sink(byte_sink& inner, size_t block = size_t{256} << 10);
  ~write_behind_sink() override;
  write_behind_sink(const write_behind_sink&) = delete;
  write_behind_sink& operator=(const write_behind_sink&) = delete;

  bool write(const void* data, size_t count) override;

  // Hands inner what is held and waits until it has it: true when every
  // write succeeded.  Nothing is written after it.
  bool finish();
  // After finish: the number of writes taken, and the index of the first
  // that inner did not take whole (no_write when none).
  static constexpr size_t no_write = SIZE_MAX;
  size_t writes() const { return writes_; }
  size_t failed_write() const { return failed_write_; }
  size_t failed_write_size() const { return failed_size_; }

 private:
  struct block_state {
    std::vector<uint8_t> bytes;
    std::vector<size_t> sizes;  // of the writes it holds, in order
    size_t first = 0;           // the index of its first write
    bool full = false;          // handed to the thread, not yet written
  };
  void drain();
  void hand_off();

  byte_sink& inner_;
  size_t block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  block_state blocks_[2];
  int filling_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  size_t writes_ = 0;
  size_t failed_write_ = no_write;  // written by the thread, under the lock
  size_t failed_size_ = 0;
  std::thread thread_;
};
