// The match finder run ahead in chunks.
//
// Why it works.  A finder's reports from a position on depend only on its
// trie's state there, the window's bytes and the input after.  Chunk i
// (positions from p_i on, a multiple of 8192) gets a finder that starts
// empty at p_i - k * 8192, on the single finder's slide boundaries, so that both
// windows hold the same bytes at the same indexes once the first slide is
// behind.  After k windows its trie holds the same strings as the single
// finder's; what may still differ are node positions and their stale marks,
// which only long-lived nodes carry.  So where the two states are equal,
// every report after is equal too.
//
// The state that decides the future (the canonical state) is: each internal
// node as its level, its position with its mark, its parent and its child
// count (its string is the window's bytes at its position, so level and
// position name a node, and a parent is named likewise: a root by level 1
// and position 0); each leaf in the trie as its number and its parent;
// each leaf replaced by a 256-byte repeat as its number and the link
// to its replacement; and the current match (its window index only when
// its length is 4 or more, the only case in which the next search uses it).
// Node numbers, the free list and the order of hash chains do not decide
// anything: a search finds the one child for a byte whichever number it has
// and wherever it sits in its chain.  Raw positions compare directly, since
// both finders are at the same position of the same window.
//
// The digest of a state is the sum of a keyed 64-bit mix of each record,
// twice with independent keys: 128 bits, independent of the order the
// records are visited in.  The keys are drawn afresh for each stream, so an
// input cannot be made to collide under keys it does not know; with the
// keyed mixes taken as random functions, two different states agree by
// chance with a probability near 2^-128 per comparison, and a stream of a
// terabyte makes fewer than 2^30 comparisons.  So a digest that agrees is
// taken as the proof, without a comparison of the states themselves, which
// would mean keeping every chunk's states whole.
//
// Proof before use.  Chunk 0's finder starts where the single finder does,
// so its records are proved.  When the records of chunk i are proved from
// some point on, its finder's states are the single finder's, and in its
// overrun they are compared with chunk i+1's at the same checkpoints: from
// the first that agrees, chunk i+1's records are proved.  If none agrees,
// chunk i's finder, which stands at the end of its overrun in the proved
// state, goes on in the coding thread (a redo), and at every checkpoint
// compares its state with the chunk that covers it, until one agrees.
//
// The end.  The encoder lowers a match's length to the bytes left, and the
// next search starts from the lowered length.  Records are kept only for
// positions 257 bytes or more before the end, where nothing is lowered; the
// last stretch is always run by the live finder, driven as a single finder
// is.
//
// Input.  The store reads the input ahead (for a file, on a thread of its
// own) and the coding thread gives each chunk the store's pieces of its
// span (from its start k windows back to where its window has read when it
// stops), which stay until the chunk has finished; a chunk's finder then
// never reads short except at the input's end, so its window and its
// count of bytes left equal the single finder's, and it can go on as the
// live finder.

#include "codecs/lzh_parallel.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "codecs/lzh_match.h"
#include "host/console.h"

namespace {

// Positions whose match the end of the input may lower: the last 256, and
// one more, since the finder's count of bytes left includes the position.
constexpr int64_t end_margin = lzh_max_match + 1;

struct digest {
  uint64_t a = 0;
  uint64_t b = 0;
  bool operator==(const digest&) const = default;
};

// A bijective 64-bit mix (the finalizer of MurmurHash3) of x offset by key.
inline uint64_t mix(uint64_t x, uint64_t key) {
  x += key;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdu;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53u;
  x ^= x >> 33;
  return x;
}

// The digest of mf's canonical state (see the top of this file).
digest state_digest(const match_finder& mf, const uint64_t keys[2]) {
  const trie_entry* e = mf.entries;
  const trie_node* nd = mf.nodes;
  digest d;
  auto add = [&d, keys](uint64_t record) {
    d.a += mix(record, keys[0]);
    d.b += mix(record, keys[1]);
  };
  // Internal nodes not on the free list are in the trie.
  bool free_node[lzh_dict_size] = {};
  for (int i = mf.free_node, steps = 0; i != 0 && i < lzh_dict_size && steps < lzh_dict_size;
       i = e[i].chain_next, ++steps) {
    free_node[i] = true;
  }
  // A node is named by its level and position, its parent likewise.
  auto parent = [e, nd](int i) {
    const int p = e[i].node_parent;
    return uint64_t{nd[p].node_level} << 16 | e[p].node_position;
  };
  for (int i = 1; i < lzh_dict_size; ++i) {
    if (free_node[i]) continue;
    add(uint64_t{1} << 56 | uint64_t{nd[i].node_level} << 48 | uint64_t{e[i].node_position} << 32 |
        parent(i) << 8 | nd[i].child_count);
  }
  for (int x = lzh_dict_size; x < lzh_link_count; ++x) {
    if (e[x].node_parent != 0) {
      add(uint64_t{2} << 56 | uint64_t(x) << 32 | parent(x));
    } else {
      add(uint64_t{3} << 56 | uint64_t(x) << 32 | e[x].chain_next);
    }
  }
  const uint64_t match_pos = mf.match_len >= 4 ? static_cast<uint64_t>(mf.match_pos) : 0;
  add(uint64_t{4} << 56 | static_cast<uint64_t>(mf.match_len) << 24 | match_pos);
  return d;
}

inline uint32_t record_of(const match_finder& mf) {
  return match_record(mf.match_len, mf.match_pos, mf.text_window[mf.pos]);
}

// Bytes [from, to) out of pieces (of input_store::piece_size bytes each,
// the first at offset base) into out.
template <class Pieces>
void copy_from_pieces(const Pieces& pieces, int64_t base, int64_t from, int64_t to, uint8_t* out) {
  while (from < to) {
    const int64_t i = from - base;
    const int64_t in_piece = i & (input_store::piece_size - 1);
    const int64_t n = std::min(to - from, input_store::piece_size - in_piece);
    std::memcpy(out, pieces[static_cast<size_t>(i >> input_store::piece_bits)] + in_piece,
                static_cast<size_t>(n));
    out += n;
    from += n;
  }
}

}  // namespace

// ---- input_store ----

input_store::~input_store() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  reader_wake_.notify_one();
  reader_.join();
}

void input_store::read_ahead(int64_t margin) {
  margin_ = margin;
  wanted_ = size();
  // The thread takes no signals (it inherits this mask): a break is the
  // coding thread's.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  reader_ = std::thread([this] { read_behind(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

uint8_t* input_store::new_piece() {
  if (spare_.empty()) {
    slabs_.push_back(std::make_unique_for_overwrite<uint8_t[]>(slab_size));
    slab_pieces_held_.push_back(0);
    for (int64_t p = slab_size - piece_size; p >= 0; p -= piece_size) spare_.push_back(slabs_.back().get() + p);
  }
  uint8_t* piece = spare_.back();
  spare_.pop_back();
  ++slab_pieces_held_[slab_of(piece)];
  return piece;
}

size_t input_store::slab_of(const uint8_t* piece) const {
  const auto at = reinterpret_cast<uintptr_t>(piece);
  for (size_t i = 0;; ++i) {
    if (!slabs_[i]) continue;
    if (at - reinterpret_cast<uintptr_t>(slabs_[i].get()) < static_cast<uintptr_t>(slab_size)) return i;
  }
}

// A read shorter than asked for ends the input.
size_t input_store::read_piece(uint8_t* piece, bool& failed) {
  const size_t n = in_.read(piece, static_cast<size_t>(piece_size));
  failed = n < static_cast<size_t>(piece_size) && in_.failed();
  return n;
}

void input_store::add_piece(uint8_t* piece, size_t n, bool failed) {
  crc_.update(piece, n);
  pieces_.push_back(piece);
  if (n < static_cast<size_t>(piece_size)) failed_.store(failed, std::memory_order_release);
  size_.store(size() + static_cast<int64_t>(n), std::memory_order_release);
  if (n < static_cast<size_t>(piece_size)) ended_.store(true, std::memory_order_release);
}

void input_store::fill_to(int64_t end) {
  std::unique_lock lock(mutex_);
  if (!reader_.joinable()) {
    // Pieces are whole until the input ends.
    while (size() < end && !ended()) {
      uint8_t* piece = new_piece();
      bool failed = false;
      const size_t n = read_piece(piece, failed);
      add_piece(piece, n, failed);
    }
    return;
  }
  if (end > wanted_) {
    wanted_ = end;
    if (reader_sleeps_) reader_wake_.notify_one();
  }
  if (size() < end && !ended()) {
    owner_waits_ = true;
    owner_wake_.wait(lock, [this, end] { return size() >= end || ended(); });
    owner_waits_ = false;
  }
  if (out_of_memory_) throw std::bad_alloc();
}

void input_store::ask_for(int64_t end) {
  std::lock_guard lock(mutex_);
  if (end > wanted_) {
    wanted_ = end;
    if (reader_sleeps_) reader_wake_.notify_one();
  }
}

void input_store::read_behind() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !ended()) {
    if (size() >= wanted_ + margin_) {
      reader_sleeps_ = true;
      reader_wake_.wait(lock, [this] { return stopping_ || size() < wanted_ + margin_; });
      reader_sleeps_ = false;
      continue;
    }
    uint8_t* piece = nullptr;
    try {
      piece = new_piece();
    } catch (const std::bad_alloc&) {
      // The owner throws it in its thread; the input ends here.
      out_of_memory_ = true;
      ended_.store(true, std::memory_order_release);
      if (owner_waits_) owner_wake_.notify_one();
      return;
    }
    lock.unlock();
    bool failed = false;
    const size_t n = read_piece(piece, failed);
    lock.lock();
    add_piece(piece, n, failed);
    if (owner_waits_) owner_wake_.notify_one();
  }
}

uint16_t input_store::crc() const {
  std::lock_guard lock(mutex_);
  return crc_.value();
}

void input_store::copy(int64_t from, int64_t to, uint8_t* out) const {
  std::lock_guard lock(mutex_);
  copy_from_pieces(pieces_, base_, from, to, out);
}

int64_t input_store::pieces_of(int64_t from, int64_t to, std::vector<const uint8_t*>& out) const {
  std::lock_guard lock(mutex_);
  out.clear();
  const int64_t first = (from - base_) >> piece_bits;
  const int64_t end = to > from ? ((to - 1 - base_) >> piece_bits) + 1 : first;
  for (int64_t i = first; i < end; ++i) out.push_back(pieces_[static_cast<size_t>(i)]);
  return base_ + (first << piece_bits);
}

void input_store::drop_before(int64_t at) {
  std::lock_guard lock(mutex_);
  while (pieces_.size() > 1 && base_ + piece_size <= at) {
    spare_.push_back(pieces_.front());
    --slab_pieces_held_[slab_of(pieces_.front())];
    pieces_.pop_front();
    base_ += piece_size;
  }
}

std::vector<std::unique_ptr<uint8_t[]>> input_store::take_unused_slabs() {
  std::lock_guard lock(mutex_);
  std::vector<std::unique_ptr<uint8_t[]>> unused;
  // Past the end, neither thread cuts a piece again.
  if (!ended()) return unused;
  std::erase_if(spare_, [this](const uint8_t* piece) { return slab_pieces_held_[slab_of(piece)] == 0; });
  for (size_t i = 0; i < slabs_.size(); ++i) {
    if (slabs_[i] && slab_pieces_held_[i] == 0) unused.push_back(std::move(slabs_[i]));
  }
  return unused;
}

size_t pieces_source::read(void* buffer, size_t count) {
  const int64_t n = std::max<int64_t>(0, std::min(end_ - at_, static_cast<int64_t>(count)));
  copy_from_pieces(pieces_, base_, at_, at_ + n, static_cast<uint8_t*>(buffer));
  at_ += n;
  return static_cast<size_t>(n);
}

size_t store_source::read(void* buffer, size_t count) {
  store_.fill_to(at_ + static_cast<int64_t>(count));
  const int64_t n = std::max<int64_t>(0, std::min(store_.size() - at_, static_cast<int64_t>(count)));
  store_.copy(at_, at_ + n, static_cast<uint8_t*>(buffer));
  at_ += n;
  return static_cast<size_t>(n);
}

// ---- the chunks ----

struct speculative_matches::chunk_task {
  struct checkpoint {
    int64_t at;
    digest state;
  };

  int64_t index = 0;
  int64_t start = 0;      // where its finder starts empty
  int64_t first = 0;      // its first recorded position
  int64_t end = 0;        // the next chunk's first position
  int64_t last = 0;       // its last recorded position
  int64_t input_end = 0;  // its input: [start, input_end) of the store
  std::vector<const uint8_t*> pieces;   // the store's pieces that hold it
  int64_t pieces_base = 0;              // the offset of the first
  std::unique_ptr<uint32_t[]> records;  // of [first, last] (room for any chunk)
  std::vector<checkpoint> checkpoints;
  std::unique_ptr<match_finder> finder;  // at last once done
  bool out_of_memory = false;
  completion finished;

  // The digest at x, or none.
  const digest* state_at(int64_t x) const {
    auto it = std::lower_bound(checkpoints.begin(), checkpoints.end(), x,
                               [](const checkpoint& c, int64_t at) { return c.at < at; });
    return it != checkpoints.end() && it->at == x ? &it->state : nullptr;
  }

  void run(const lzh_speculation& g, const uint64_t keys[2]);
};

namespace {

// Records for the longest chunk and its overrun: any chunk's fit.
size_t record_room(const lzh_speculation& g) { return static_cast<size_t>(g.chunk + g.overrun + 1); }

// The first checkpoint after x of a chunk that starts at first: its first
// position, then every dense_step up to dense_span bytes in, and every
// sparse_step in the rest (up to where the next chunk starts).
int64_t checkpoint_after(const lzh_speculation& g, int64_t first, int64_t x) {
  if (x < first) return first;
  const int64_t off = x - first;
  int64_t next = (off / g.sparse_step + 1) * g.sparse_step;
  const int64_t dense = (off / g.dense_step + 1) * g.dense_step;
  if (dense <= g.dense_span) next = std::min(next, dense);
  return first + next;
}

constexpr int64_t no_checkpoint = INT64_MAX;

int64_t round_to_windows(int64_t n) { return (n + lzh_dict_size - 1) / lzh_dict_size * lzh_dict_size; }

}  // namespace

void speculative_matches::chunk_task::run(const lzh_speculation& g, const uint64_t keys[2]) {
  try {
    if (!records) records = std::make_unique_for_overwrite<uint32_t[]>(record_room(g));
    if (!finder) finder = std::make_unique<match_finder>();
    pieces_source source(pieces, pieces_base, start, input_end);
    match_finder& mf = *finder;
    mf.watch_breaks = false;
    mf.fold_crc = false;
    mf.load_window(source);
    mf.advance_by(static_cast<int>(first - start));
    records[0] = record_of(mf);
    int64_t at = first;
    // The checkpoints of the chunk, then of the next one's start (in the
    // overrun).  Chunk 0's states are never compared: nothing comes before it.
    auto after = [&](int64_t x) {
      return x < end ? std::min(checkpoint_after(g, first, x), end) : checkpoint_after(g, end, x);
    };
    for (int64_t x = index == 0 ? end : first; x <= last; x = after(x)) {
      mf.advance_recording(static_cast<int>(x - at), records.get() + (at + 1 - first));
      at = x;
      checkpoints.push_back({x, state_digest(mf, keys)});
    }
    mf.advance_recording(static_cast<int>(last - at), records.get() + (at + 1 - first));
    mf.input = nullptr;  // the source above goes now
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  finished.done();
}

// ---- speculative_matches ----

speculative_matches::speculative_matches(byte_source& in, const lzh_speculation& geometry)
    : g_(geometry), store_(in), replay_(store_, 0) {
  g_.workers = std::clamp(g_.workers, 1u, max_workers);
  if (g_.in_flight < 2) g_.in_flight = default_in_flight(g_.workers);
  std::random_device seed;
  for (uint64_t& k : keys_) k = uint64_t{seed()} << 32 | seed();
}

speculative_matches::~speculative_matches() = default;

bool speculative_matches::above_threshold() {
  // A source that knows its size is taken at its word, so the workers
  // start on the first chunks at once; should it end sooner, the chunks
  // end there (the first must still hold a record).
  const int64_t hint = store_.size_hint();
  const bool sized = hint > g_.threshold;
  const int64_t enough = sized ? std::min<int64_t>(g_.threshold, lzh_window_size) : g_.threshold;
  store_.fill_to(enough + 1);
  if (store_.size() <= enough) return false;
  pool_ = std::make_unique<worker_pool>(g_.workers);
  // A file's reads are the host's work, not the coding thread's.
  if (sized) store_.read_ahead(2 * int64_t{g_.chunk});
  // The first chunk, and those whose input is read; the rest are read
  // while the coding thread waits for a chunk (chunk_at) and as it takes
  // them.
  submit_more(1);
  submit_ready();
  return true;
}

bool speculative_matches::interrupted() const { return interrupted_ || (live_ && live_->interrupted); }

bool speculative_matches::read_failed() const { return read_failed_ || (live_ && live_->read_failed); }

// The length of the chunk that starts at first.  Chunks tile a grid of
// chunk-sized cells that starts after a first chunk an eighth as long, so
// that the coding thread starts early while the others run; the first two
// cells are cut in quarters and halves, so that it goes on while the full
// chunks run (at many threads it would wait for the first of them).  Only
// there are chunk edges off the grid.  Lengths are whole windows, and
// longer than the overrun, which so never reaches past the next chunk.
int64_t speculative_matches::chunk_length(int64_t index, int64_t first) const {
  const int64_t shortest = std::min<int64_t>(g_.chunk, round_to_windows(g_.overrun + 1));
  const int64_t grid = std::max(shortest, round_to_windows(g_.chunk / 8));
  if (index == 0) return grid;
  const int64_t cell = (first - grid) / g_.chunk;
  const int64_t cell_end = grid + (cell + 1) * g_.chunk;
  const int cuts = cell < 2 ? 2 - static_cast<int>(cell) : 0;
  const int64_t length = std::max(shortest, round_to_windows(g_.chunk >> cuts));
  // What would be left of the cell joins this chunk when it is too short.
  return cell_end - first - length < shortest ? cell_end - first : length;
}

// Submits chunks until held are held or the chunks with records end; when
// the store reads ahead and wait_for_input is false, also until a chunk's
// input is not read yet: the coding thread has records to go on with.
void speculative_matches::submit_more(size_t held, bool wait_for_input) {
  while (!chunks_ended_ && tasks_.size() < held) {
    const int64_t index = next_index_;
    const int64_t first = next_first_;
    const int64_t length = chunk_length(index, first);
    const int64_t start = std::max<int64_t>(0, first - int64_t{g_.warmup_windows} * lzh_dict_size);
    // What the finder has read once it stands at last: its first window and
    // one more for each slide.
    auto input_end = [start](int64_t last) {
      return start + (last - start) / lzh_dict_size * lzh_dict_size + lzh_dict_size + lzh_max_match;
    };
    int64_t last = first + length + g_.overrun;
    if (!wait_for_input && store_.reads_ahead() && store_.size() < input_end(last) && !store_.ended()) {
      store_.ask_for(input_end(last));
      return;
    }
    store_.fill_to(input_end(last));
    if (store_.failed()) {
      halted_ = read_failed_ = true;
      end_chunks();
      return;
    }
    // Short of the input's end by end_margin or more, even when it is not
    // yet known: input_end(last) >= last + end_margin.
    if (store_.ended()) last = std::min(last, store_.size() - end_margin);
    if (last < first) {
      end_chunks();
      return;
    }
    auto t = std::make_unique<chunk_task>();
    t->index = index;
    t->start = start;
    t->first = first;
    t->end = first + length;
    t->last = last;
    t->input_end = std::min(input_end(last), store_.size());
    t->pieces_base = store_.pieces_of(start, t->input_end, t->pieces);
    if (!spare_records_.empty()) {
      t->records = std::move(spare_records_.back());
      spare_records_.pop_back();
    }
    if (!spare_finders_.empty()) {
      t->finder = std::move(spare_finders_.back());
      spare_finders_.pop_back();
    }
    chunk_task* raw = t.get();
    tasks_.push_back(std::move(t));
    ++next_index_;
    next_first_ = raw->end;
    ++stats_.chunks;
    pool_->submit([raw, this] { raw->run(g_, keys_); });
  }
}

// Chunk index once done, submitting it first if need be; null when there
// is no such chunk.
speculative_matches::chunk_task* speculative_matches::chunk_at(int64_t index) {
  if (index < first_index_) return nullptr;
  while (index >= next_index_ && !chunks_ended_) submit_more(tasks_.size() + 1);
  if (index >= next_index_) return nullptr;
  chunk_task* t = tasks_[static_cast<size_t>(index - first_index_)].get();
  // Rather than wait, read the input ahead and hand out more chunks.
  while (!chunks_ended_ && tasks_.size() < g_.in_flight && !t->finished.is_done()) {
    submit_more(tasks_.size() + 1);
  }
  t->finished.wait();
  if (t->out_of_memory) throw std::bad_alloc();
  return t;
}

// No chunk comes after: what the chunks leave is freed from now on, on a
// worker (the workers run out of chunks while the coding thread has the
// most left to do, and freeing a chunk's 4 MiB of records takes a
// millisecond).
void speculative_matches::end_chunks() {
  chunks_ended_ = true;
  free_on_a_worker(std::move(spare_records_), std::move(spare_finders_));
}

void speculative_matches::keep_for_reuse(std::unique_ptr<uint32_t[]> records, std::unique_ptr<match_finder> finder) {
  if (chunks_ended_) {
    free_on_a_worker(std::move(records), std::move(finder));
    return;
  }
  if (records) spare_records_.push_back(std::move(records));
  if (finder) spare_finders_.push_back(std::move(finder));
}

void speculative_matches::drop_tasks_before(int64_t index) {
  while (!tasks_.empty() && first_index_ < index) {
    // A task still running is waited for: it writes what it owns.
    chunk_task& t = *tasks_.front();
    t.finished.wait();
    keep_for_reuse(std::move(t.records), std::move(t.finder));
    tasks_.pop_front();
    ++first_index_;
  }
}

// Chunk index gives the matches from after from on.
void speculative_matches::take_records(int64_t index, int64_t from) {
  chunk_task* t = chunk_at(index);
  drop_tasks_before(index);
  current_ = index;
  proved_from_ = from;
  decided_ = false;
  next_from_ = -1;
  ++stats_.taken;
  // Until the handover is decided, the records hold up to the next chunk's
  // first position, where its first checkpoint may be.
  hand_at_ = std::min(t->last, t->end);
  fast_records_ = t->records.get();
  fast_base_ = t->first;
  fast_end_ = hand_at_;
  submit_ready();
}

// Where the next chunk takes over from the current one: the first
// checkpoint of the overrun where their states agree.
void speculative_matches::decide_handover() {
  decided_ = true;
  chunk_task* now = tasks_[static_cast<size_t>(current_ - first_index_)].get();
  hand_at_ = now->last;
  chunk_task* next = chunk_at(current_ + 1);
  if (next) {
    for (const chunk_task::checkpoint& c : now->checkpoints) {
      if (c.at <= proved_from_ || c.at < next->first) continue;
      const digest* theirs = next->state_at(c.at);
      if (theirs && *theirs == c.state) {
        hand_at_ = c.at;
        next_from_ = c.at;
        break;
      }
    }
  }
  fast_end_ = hand_at_;
}

// The current chunk's finder goes on from the end of its records.
void speculative_matches::go_live() {
  chunk_task* now = tasks_[static_cast<size_t>(current_ - first_index_)].get();
  live_ = std::move(now->finder);
  live_at_ = now->last;
  live_source_ = std::make_unique<store_source>(store_, now->input_end);
  live_->input = live_source_.get();
  live_->watch_breaks = true;
  drop_tasks_before(current_ + 1);
  current_ = -1;
  fast_end_ = -1;
  submit_ready();
}

// At checkpoint x, where the live finder stands: takes the records of a
// chunk covering x whose state agrees, the later chunk first.
bool speculative_matches::switch_from_live(int64_t x) {
  // Chunks that end here are no use any more.
  if (!tasks_.empty() && tasks_.front()->last <= x) {
    while (!tasks_.empty() && tasks_.front()->last <= x) drop_tasks_before(first_index_ + 1);
    submit_ready();
  }
  // The chunk that covers x (submitted by next_checkpoint), and the one
  // before, whose overrun may.
  int64_t covering = first_index_ - 1;
  for (const auto& t : tasks_) {
    if (t->first <= x) covering = t->index;
  }
  digest mine;
  bool have_mine = false;
  for (int64_t index = covering; index >= covering - 1 && index >= first_index_; --index) {
    chunk_task* t = chunk_at(index);
    if (!t || x < t->first || x >= t->last) continue;
    const digest* theirs = t->state_at(x);
    if (!theirs) continue;
    if (!have_mine) {
      mine = state_digest(*live_, keys_);
      have_mine = true;
    }
    if (*theirs == mine) {
      keep_for_reuse(nullptr, std::move(live_));
      live_source_.reset();
      take_records(index, x);
      return true;
    }
  }
  return false;
}

// Whether a chunk covers x or may yet.
bool speculative_matches::may_be_covered(int64_t x) const {
  return !chunks_ended_ || (!tasks_.empty() && x < tasks_.back()->last);
}

lzh_speculation_stats speculative_matches::stats() const {
  lzh_speculation_stats s = stats_;
  s.positions = store_.size();
  return s;
}

// The first checkpoint after x, for the live finder: of the chunk that
// covers x, which is submitted first if need be.
int64_t speculative_matches::next_checkpoint(int64_t x) {
  while (!chunks_ended_ && (tasks_.empty() || tasks_.back()->end <= x)) {
    submit_more(tasks_.size() + 1);
  }
  for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
    const chunk_task& t = **it;
    if (t.first > x) continue;
    if (x < t.end) return std::min(checkpoint_after(g_, t.first, x), t.end);
    return checkpoint_after(g_, t.end, x);
  }
  return no_checkpoint;
}

// The store keeps what a finder here may still read (a window back from
// v), what the chunks not yet submitted start on, and what the chunks that
// have not finished read on their threads; looked at once per piece.  Once
// no chunk comes after, the slabs it no longer needs are freed on a worker,
// as chunks' records are (end_chunks).
void speculative_matches::drop_input_before(int64_t v) {
  if (v >> input_store::piece_bits == dropped_at_piece_) return;
  dropped_at_piece_ = v >> input_store::piece_bits;
  int64_t needed = std::min(v - lzh_window_size, next_first_ - int64_t{g_.warmup_windows} * lzh_dict_size);
  for (const auto& t : tasks_) {
    if (!t->finished.is_done()) {
      needed = std::min(needed, t->start);
      break;
    }
  }
  store_.drop_before(needed);
  if (!chunks_ended_) return;
  // Most pieces free no slab: a worker is woken only for one that does.
  if (auto unused = store_.take_unused_slabs(); !unused.empty()) free_on_a_worker(std::move(unused));
}

void speculative_matches::advance_live(int64_t to) {
  live_->advance_by(static_cast<int>(to - live_at_));
  stats_.redone += to - live_at_;
  live_at_ = to;
}

match_found speculative_matches::at_slowly(int64_t v) {
  if (break_pending()) {
    halted_ = interrupted_ = true;
    return {0, 0, 0};
  }
  if (halted_) return {0, 0, 0};
  drop_input_before(v);
  if (current_ < 0 && !live_) take_records(0, -1);
  for (;;) {
    if (!live_) {
      if (v <= fast_end_) return at(v);
      if (!decided_) {
        decide_handover();
        continue;
      }
      if (next_from_ >= 0) {
        take_records(current_ + 1, next_from_);
      } else {
        go_live();
      }
      continue;
    }
    bool switched = false;
    for (int64_t x = next_checkpoint(live_at_); x <= v && may_be_covered(x);
         x = next_checkpoint(x)) {
      advance_live(x);
      if (switch_from_live(x)) {
        switched = true;
        break;
      }
    }
    if (switched) continue;
    advance_live(v);
    if (live_->match_len > live_->remaining) live_->match_len = live_->remaining;
    return {live_->match_len, live_->match_pos, live_->text_window[live_->pos]};
  }
}

speculation_check check_speculation(std::span<const uint8_t> input, const lzh_speculation& geometry) {
  speculation_check check;
  memory_source ahead_in(input);
  speculative_matches ahead(ahead_in, geometry);
  if (!ahead.above_threshold()) return check;
  memory_source plain_in(input);
  auto plain = std::make_unique<match_finder>();
  plain->load_window(plain_in);
  const int64_t end = static_cast<int64_t>(input.size()) - end_margin;
  for (int64_t v = 0; v <= end; ++v) {
    if (v > 0) plain->advance();
    const match_found m = ahead.at(v);
    ++check.compared;
    if (m.len != plain->match_len || (m.len >= 2 && m.pos != plain->match_pos) ||
        m.byte != input[static_cast<size_t>(v)]) {
      check.first_difference = v;
      break;
    }
  }
  check.stats = ahead.stats();
  return check;
}
