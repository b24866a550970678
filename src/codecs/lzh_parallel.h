// The method-2 match finder run ahead on worker threads: the matches of one
// large input, found in chunks at once and taken only where they are proved
// to be the ones a single finder would report.
//
// Each chunk's finder starts empty a few windows before the chunk and
// records the match of every position of the chunk and of an overrun into
// the next one, with a digest of its trie's state at fixed checkpoints.
// The thread that codes the stream takes a chunk's records from the first
// checkpoint where its digest equals that of the state already proved;
// until then, and where none does, a finder that continues from the proved
// state finds the matches itself.  The matches handed out are therefore the
// single finder's, position for position, and so are the encoder's bytes.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "codecs/lzh_match.h"
#include "core/worker_pool.h"

// The geometry of the run ahead.  The defaults are the measured ones; tests
// shrink them so that the paths of every decision run often.
constexpr unsigned max_workers = 16;

struct lzh_speculation {
  int chunk = 1 << 20;          // bytes per chunk (the first: an eighth,
                                // the next ones a quarter, then a half:
                                // see chunk_length); a multiple of 8192
  int warmup_windows = 8;       // a chunk's finder starts this many 8192-byte
                                // windows before the chunk (at least 1)
  int overrun = 16 << 10;       // records past the chunk's end; below chunk
  int dense_span = 64 << 10;    // a chunk's first bytes, where the chunk
                                // before ends and most chunks are proved
  int dense_step = 8192;        // checkpoint spacing in the dense span
  int sparse_step = 128 << 10;  // checkpoint spacing in the rest of a chunk
  int64_t threshold = 8 << 20;  // inputs of up to this many bytes take one
                                // finder; at least 16384
  unsigned workers = 1;         // threads that run chunks (at most
                                // max_workers: the coding thread and memory
                                // set the limit past that)
  unsigned in_flight = 0;       // chunks held at once; 0: the default below
};

// Chunks held at once by default: the running ones, the one the coding
// thread reads and the next, and as many as there are workers (6 at most)
// done ahead, so that the workers go on while the coding thread lags
// behind on a stretch that codes slowly.  More costs fresh memory (a
// chunk's records are 4 MiB) and measured no faster.
constexpr unsigned default_in_flight(unsigned workers) { return workers + 2 + std::min(workers, 6u); }

// What a run ahead did: positions of the input, how many of them a finder
// on the coding thread found (a chunk not proved there, and the input's
// last 256 bytes), how many chunks ran and how many were taken.
struct lzh_speculation_stats {
  int64_t positions = 0;
  int64_t redone = 0;
  int64_t chunks = 0;
  int64_t taken = 0;
};

// A position's match as the finder reports it: length and window index,
// with the byte at the position (which a literal sends).
struct match_found {
  int len;
  int pos;
  int byte;
};

// The input as read so far, kept from a point on in 64 KiB pieces; it reads
// more from its source on demand and folds every byte read into a CRC.
// The pieces are cut from 2 MiB slabs, and those it forgets are used again:
// fresh memory costs a page fault per page.  It holds at most as many slabs
// as it ever held pieces at once, rounded up; once the input has ended, a
// slab none of whose pieces is held can be taken out to be freed.
//
// Once read_ahead() has started its thread, that thread alone reads the
// source, up to a margin past the furthest point asked for; the rest is
// for the one thread that owns the store.
class input_store {
 public:
  static constexpr int piece_bits = 16;
  static constexpr int64_t piece_size = int64_t{1} << piece_bits;

  explicit input_store(byte_source& in) : in_(in) {}
  ~input_store();
  input_store(const input_store&) = delete;
  input_store& operator=(const input_store&) = delete;

  // What the source says it holds, or -1.  REQUIRES: before read_ahead.
  int64_t size_hint() const { return in_.size_hint(); }
  // From now on reads on a thread of its own, margin bytes ahead.  Only for
  // a source whose reads never wait long (a file, not a pipe): the owner
  // waits for them and a break does not reach that thread.
  void read_ahead(int64_t margin);

  // Reads until at least end bytes are held or the input ends.
  void fill_to(int64_t end);
  // Whether read_ahead() has started its thread.
  bool reads_ahead() const { return reader_.joinable(); }
  // Has the thread of read_ahead() read up to end (and the margin) without
  // waiting for it.
  void ask_for(int64_t end);
  // Bytes read so far.
  int64_t size() const { return size_.load(std::memory_order_acquire); }
  // True once the input has ended (or a read failed).
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  uint16_t crc() const;

  // Copies [from, to) out.  REQUIRES: dropped_before() <= from <= to <= size().
  void copy(int64_t from, int64_t to, uint8_t* out) const;
  // The pieces that hold [from, to), and the offset of the first: what a
  // reader on another thread needs while the store reads on, as long as
  // nothing before to is dropped.  REQUIRES as copy.
  int64_t pieces_of(int64_t from, int64_t to, std::vector<const uint8_t*>& out) const;
  // Forgets the pieces that lie wholly before at.
  void drop_before(int64_t at);
  // Once the input has ended, no piece is used again: the slabs whose
  // pieces are all forgotten, for the caller to free where it costs least.
  std::vector<std::unique_ptr<uint8_t[]>> take_unused_slabs();

 private:
  static constexpr int64_t slab_size = int64_t{2} << 20;

  uint8_t* new_piece();
  // The index in slabs_ of the slab that piece was cut from.
  size_t slab_of(const uint8_t* piece) const;
  // Reads one piece's worth into piece; the store's state is left alone.
  size_t read_piece(uint8_t* piece, bool& failed);
  void add_piece(uint8_t* piece, size_t n, bool failed);
  void read_behind();

  byte_source& in_;
  std::deque<uint8_t*> pieces_;
  std::vector<uint8_t*> spare_;
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;  // null once taken
  std::vector<int> slab_pieces_held_;               // in pieces_, per slab
  int64_t base_ = 0;  // the offset of the first piece
  std::atomic<int64_t> size_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  crc16 crc_;

  // With a thread of its own, all of the above but in_ (the thread's) is
  // read and written under mutex_; size_ and the flags, written under it,
  // may also be read without.
  mutable std::mutex mutex_;
  std::condition_variable reader_wake_;
  std::condition_variable owner_wake_;
  int64_t margin_ = 0;
  int64_t wanted_ = 0;  // read up to here (plus the margin)
  bool stopping_ = false;
  bool out_of_memory_ = false;  // the thread found no memory for a piece
  bool owner_waits_ = false;
  bool reader_sleeps_ = false;
  std::thread reader_;
};

// Bytes [from, to) of a stream, as pieces_of gives them.
class pieces_source final : public byte_source {
 public:
  pieces_source(std::span<const uint8_t* const> pieces, int64_t pieces_base, int64_t from, int64_t to)
      : pieces_(pieces), base_(pieces_base), at_(from), end_(to) {}
  size_t read(void* buffer, size_t count) override;

 private:
  std::span<const uint8_t* const> pieces_;
  int64_t base_;
  int64_t at_;
  int64_t end_;
};

// The store read from an offset on, as a source: what it holds, then what
// it reads on.  Fails when the store's input failed.
class store_source final : public byte_source {
 public:
  store_source(input_store& store, int64_t at) : store_(store), at_(at) {}
  size_t read(void* buffer, size_t count) override;
  bool failed() const override { return store_.failed(); }

 private:
  input_store& store_;
  int64_t at_;
};

// The matches of one stream, found ahead on workers: a drop-in for a single
// finder driven position by position.  Reads its input through an
// input_store; holds at most in_flight chunks (each: a finder, the chunk's
// input and 4 bytes of record per position) and its own worker threads.
class speculative_matches {
 public:
  speculative_matches(byte_source& in, const lzh_speculation& geometry);
  ~speculative_matches();
  speculative_matches(const speculative_matches&) = delete;
  speculative_matches& operator=(const speculative_matches&) = delete;

  // Reads the input's first threshold + 1 bytes.  False when it ended
  // before (or a read failed): a single finder then takes the input from
  // replay().
  bool above_threshold();
  // What was read so far and then the rest of the input.
  byte_source& replay() { return replay_; }

  // The match of position 0, then of each position asked for, in
  // increasing order, exactly as a finder advanced to it and with its
  // length lowered to the bytes left; the encoder asks for the positions it
  // visits.
  match_found first() { return at(0); }
  match_found at(int64_t v) {
    if (v <= fast_end_) return record_at(fast_records_, v - fast_base_);
    return at_slowly(v);
  }
  // The records that at() reads: of the positions from fast_base() to
  // fast_end() (which is below fast_base() when there are none).
  const uint32_t* fast_records() const { return fast_records_; }
  int64_t fast_base() const { return fast_base_; }
  int64_t fast_end() const { return fast_end_; }
  static match_found record_at(const uint32_t* records, int64_t i) {
    const uint32_t r = records[i];
    return {static_cast<int>(r >> 15 & 0x1ff), static_cast<int>(r & 0x7fff), static_cast<int>(r >> 24)};
  }
  // Input bytes from the position last asked for on.
  bool more() const { return !live_ || live_->remaining > 0; }
  // The input ended early: a read failed or a break was pending.
  bool halted() const { return halted_ || (live_ && live_->halted); }
  bool interrupted() const;
  bool read_failed() const;
  uint16_t crc() const { return store_.crc(); }
  lzh_speculation_stats stats() const;

  struct chunk_task;

 private:
  match_found at_slowly(int64_t v);
  // Fills the window with the chunks whose input is read (when the store
  // reads ahead; otherwise reads it).
  void submit_ready() { submit_more(g_.in_flight, false); }
  void submit_more(size_t held, bool wait_for_input = true);
  chunk_task* chunk_at(int64_t index);
  void take_records(int64_t index, int64_t from);
  void decide_handover();
  void go_live();
  bool switch_from_live(int64_t x);
  void end_chunks();
  // Hands what owned holds to one task that frees it on a worker.
  template <class... T>
  void free_on_a_worker(T... owned) {
    pool_->submit([... owned = std::move(owned)] {});
  }
  void keep_for_reuse(std::unique_ptr<uint32_t[]> records, std::unique_ptr<match_finder> finder);
  void drop_tasks_before(int64_t index);
  void drop_input_before(int64_t v);
  void advance_live(int64_t to);
  bool may_be_covered(int64_t x) const;
  int64_t chunk_length(int64_t index, int64_t first) const;
  int64_t next_checkpoint(int64_t x);

  lzh_speculation g_;  // set once: the workers read it
  uint64_t keys_[2];
  input_store store_;
  store_source replay_;
  lzh_speculation_stats stats_;

  // The chunks submitted and not yet passed, oldest first, and the
  // records and finders of chunks passed, for the next ones.
  std::deque<std::unique_ptr<chunk_task>> tasks_;
  std::vector<std::unique_ptr<uint32_t[]>> spare_records_;
  std::vector<std::unique_ptr<match_finder>> spare_finders_;
  int64_t first_index_ = 0;  // the chunk number of tasks_.front()
  int64_t next_index_ = 0;   // the next chunk to submit
  int64_t next_first_ = 0;   // and its first position
  bool chunks_ended_ = false;
  int64_t dropped_at_piece_ = -1;  // where drop_input_before last looked

  // Records mode: chunk current_ gives the matches of (proved_from_,
  // hand_at_]; until the handover is decided, hand_at_ is where the next
  // chunk's first checkpoint may be.
  int64_t current_ = -1;
  int64_t proved_from_ = -1;
  int64_t hand_at_ = -1;
  bool decided_ = false;
  int64_t next_from_ = -1;  // the checkpoint where the next chunk takes over, or -1
  const uint32_t* fast_records_ = nullptr;
  int64_t fast_base_ = 0;
  int64_t fast_end_ = -1;

  // Live mode: a finder at position live_at_ in the proved state, reading
  // the store from live_source_.
  std::unique_ptr<match_finder> live_;
  std::unique_ptr<store_source> live_source_;
  int64_t live_at_ = -1;
  bool halted_ = false;
  bool interrupted_ = false;
  bool read_failed_ = false;

  // Last, so that the workers stop before anything they use goes.
  std::unique_ptr<worker_pool> pool_;
};

// The checker: runs the matches found ahead and a single finder over input
// side by side and compares every position's match (its length, and its
// window index when the length is 2 or more: a length of 1 carries an
// older index along) and byte up to where the end of the input starts
// lowering lengths.  The position of the first difference, or -1.
struct speculation_check {
  int64_t first_difference = -1;
  int64_t compared = 0;
  lzh_speculation_stats stats;
};
speculation_check check_speculation(std::span<const uint8_t> input, const lzh_speculation& geometry);
