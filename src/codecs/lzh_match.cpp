// The LZH match finder.
//
// Algorithm.  Every position of the last 8192 is a leaf of a compressed trie
// (Patricia tree) of the strings starting there, cut at 256 bytes.  An
// internal node stands for the prefix its leaves share (node_level bytes)
// and remembers one recent leaf below it (node_position), so a search can
// compare against real window bytes without walking down to a leaf.  The
// children of all nodes live in one hash table of doubly linked chains keyed
// by (parent, next byte); node_parent tells the children of different
// parents apart, with entry 0 as the search sentinel.  A position is inserted
// while its match is searched: walking down compares bytes against the
// remembered positions; where the new string leaves the trie, a node is split
// or a leaf is added.  A 256-byte match replaces the older leaf outright, and
// the older leaf's chain_next then leads to its replacement.
//
// Leaf numbers are window indexes OR 8192, so they survive a slide of the
// window by 8192 bytes unchanged; a stored number p >= pos was stored before
// the last slide and denotes window index p - 8192.
//
// Optimizations.  When the previous position matched at least 4 bytes, this
// one matches at least one byte fewer one byte further on, so the search
// starts at the node of that match instead of the root.  Node positions on
// the path above it are then updated lazily: bit 15 marks a node whose
// ancestors still carry older positions, and the next pass over the path (or
// a deletion) brings them up to date.

#include "codecs/lzh_match.h"

#include <cstring>

#include "archive/crcdefs.h"
#include "front/prterror.h"
#include "front/qob.h"
#include "host/console.h"

match_finder_state match_finder;

namespace {

auto& mf = match_finder;

inline int bucket(int q, int c) { return q + 16 * c + lzh_link_count; }

// The child of q whose string continues with byte c, or 0.
uint16_t find_child(int q, int c) {
  uint16_t r = mf.chain_next[bucket(q, c)];
  mf.node_parent[0] = static_cast<uint16_t>(q);
  while (mf.node_parent[r] != q) r = mf.chain_next[r];
  return r;
}

// Puts r at the front of the chain of q's child for byte c.
void add_child(int q, int c, int r) {
  int h = bucket(q, c);
  uint16_t t = mf.chain_next[h];
  mf.chain_next[h] = static_cast<uint16_t>(r);
  mf.chain_next[r] = t;
  mf.chain_prev[t] = static_cast<uint16_t>(r);
  mf.chain_prev[r] = static_cast<uint16_t>(h);
  mf.node_parent[r] = static_cast<uint16_t>(q);
  ++mf.child_count[q];
}

// The new string leaves the path of old after match_len bytes: a new node
// takes old's place with old and the new leaf as its children.
void split_node(int old) {
  uint16_t fresh = mf.free_node;
  mf.free_node = mf.chain_next[fresh];
  mf.child_count[fresh] = 0;
  uint16_t t = mf.chain_prev[old];
  mf.chain_prev[fresh] = t;
  mf.chain_next[t] = fresh;
  t = mf.chain_next[old];
  mf.chain_next[fresh] = t;
  mf.chain_prev[t] = fresh;
  mf.node_parent[fresh] = mf.node_parent[old];
  mf.node_level[fresh] = static_cast<uint8_t>(mf.match_len);
  mf.node_position[fresh] = static_cast<uint16_t>(mf.pos);
  const uint8_t* text = mf.text_window;
  add_child(fresh, text[mf.match_pos + mf.match_len], old);
  add_child(fresh, text[mf.pos + mf.match_len], mf.pos);
}

}  // namespace

void init_match_finder() {
  if (!mf.node_level) {
    mf.node_level = static_cast<uint8_t*>(mem_alloc(lzh_node_count));
    mf.child_count = static_cast<uint8_t*>(mem_alloc(lzh_node_count));
    mf.node_position = static_cast<uint16_t*>(mem_alloc(lzh_node_count * sizeof(uint16_t)));
    mf.node_parent = static_cast<uint16_t*>(mem_alloc(lzh_link_count * sizeof(uint16_t)));
    mf.chain_prev = static_cast<uint16_t*>(mem_alloc(lzh_link_count * sizeof(uint16_t)));
    mf.chain_next = static_cast<uint16_t*>(mem_alloc(lzh_bucket_end * sizeof(uint16_t)));
    // Entries that the algorithm reads before it first writes them hold
    // defined values, so runs are reproducible.
    std::memset(mf.child_count, 0, lzh_node_count);
    std::memset(mf.node_level, 0, lzh_node_count);
    std::memset(mf.node_position, 0, lzh_node_count * sizeof(uint16_t));
    std::memset(mf.node_parent, 0, lzh_link_count * sizeof(uint16_t));
    std::memset(mf.chain_prev, 0, lzh_link_count * sizeof(uint16_t));
  }
  for (int i = lzh_dict_size; i < lzh_node_count; ++i) {
    mf.node_level[i] = 1;
    mf.node_position[i] = 0;
  }
  for (int i = lzh_dict_size; i < lzh_link_count; ++i) mf.node_parent[i] = 0;
  mf.free_node = 1;
  for (int i = 1; i < lzh_dict_size - 1; ++i) mf.chain_next[i] = static_cast<uint16_t>(i + 1);
  mf.chain_next[lzh_dict_size - 1] = 0;
  for (int i = lzh_link_count; i < lzh_bucket_end; ++i) mf.chain_next[i] = 0;
}

int read_with_crc(int index, int count) {
  size_t n = read_block(mf.input, mf.text_window + index, static_cast<size_t>(count));
  if (n > 0) crc16_update(mf.text_window + index, n);
  return static_cast<int>(n);
}

void load_window(stream input) {
  mf.input = input;
  mf.text_window = io_buffer;
  std::memset(mf.text_window, 0, lzh_window_size);
  mf.remaining = read_with_crc(lzh_dict_size, lzh_dict_size + lzh_max_match);
  mf.match_len = 0;
  mf.pos = lzh_dict_size;
  insert_string();
}

void advance() {
  --mf.remaining;
  if (++mf.pos == 2 * lzh_dict_size) {
    console_poll();
    uint8_t* text = mf.text_window;
    std::memmove(text, text + lzh_dict_size, lzh_dict_size + lzh_max_match);
    int n = read_with_crc(lzh_dict_size + lzh_max_match, lzh_dict_size);
    // Past the end of the input the window reads as zero.
    std::memset(text + lzh_dict_size + lzh_max_match + n, 0, static_cast<size_t>(lzh_dict_size - n));
    mf.remaining += n;
    mf.pos = lzh_dict_size;
  }
  delete_string();
  insert_string();
}

void insert_string() {
  const uint8_t* text = mf.text_window;
  const int pos = mf.pos;
  int q;
  int r;
  if (mf.match_len >= 4) {
    --mf.match_len;
    r = (mf.match_pos + 1) | lzh_dict_size;
    while (mf.node_parent[r] == 0) r = mf.chain_next[r];
    q = mf.node_parent[r];
    while (mf.node_level[q] >= mf.match_len) {
      r = q;
      q = mf.node_parent[q];
    }
    int t = q;
    while (mf.node_position[t] & lzh_stale_mark) {
      mf.node_position[t] = static_cast<uint16_t>(pos);
      t = mf.node_parent[t];
    }
    if (t < lzh_dict_size) mf.node_position[t] = static_cast<uint16_t>(pos | lzh_stale_mark);
  } else {
    q = lzh_dict_size + text[pos];
    int c = text[pos + 1];
    r = find_child(q, c);
    if (r == 0) {
      add_child(q, c, pos);
      mf.match_len = 1;
      return;
    }
    mf.match_len = 2;
  }
  for (;;) {
    int j;
    if (r >= lzh_dict_size) {
      j = lzh_max_match;
      mf.match_pos = r;
    } else {
      j = mf.node_level[r];
      mf.match_pos = mf.node_position[r] & ~lzh_stale_mark;
    }
    if (mf.match_pos >= pos) mf.match_pos -= lzh_dict_size;
    while (mf.match_len < j) {
      if (text[pos + mf.match_len] != text[mf.match_pos + mf.match_len]) {
        split_node(r);
        return;
      }
      ++mf.match_len;
    }
    if (mf.match_len >= lzh_max_match) break;
    mf.node_position[r] = static_cast<uint16_t>(pos);
    q = r;
    int c = text[pos + mf.match_len];
    r = find_child(q, c);
    if (r == 0) {
      add_child(q, c, pos);
      return;
    }
    ++mf.match_len;
  }
  // A 256-byte match: the new leaf replaces the old one, which keeps a link
  // to its replacement for searches that start from it.
  uint16_t t = mf.chain_prev[r];
  mf.chain_prev[pos] = t;
  mf.chain_next[t] = static_cast<uint16_t>(pos);
  t = mf.chain_next[r];
  mf.chain_next[pos] = t;
  mf.chain_prev[t] = static_cast<uint16_t>(pos);
  mf.node_parent[pos] = static_cast<uint16_t>(q);
  mf.node_parent[r] = 0;
  mf.chain_next[r] = static_cast<uint16_t>(pos);
}

void delete_string() {
  const int pos = mf.pos;
  if (mf.node_parent[pos] == 0) return;
  uint16_t r = mf.chain_prev[pos];
  uint16_t s = mf.chain_next[pos];
  mf.chain_next[r] = s;
  mf.chain_prev[s] = r;
  r = mf.node_parent[pos];
  mf.node_parent[pos] = 0;
  if (r >= lzh_dict_size) return;
  if (--mf.child_count[r] > 1) return;

  // r keeps one child and goes; its position, the newest of its path, moves
  // up to the ancestors still marked stale.
  int t = mf.node_position[r] & ~lzh_stale_mark;
  if (t >= pos) t -= lzh_dict_size;
  int newest = t;
  int q = mf.node_parent[r];
  int u = mf.node_position[q];
  while (u & lzh_stale_mark) {
    u &= ~lzh_stale_mark;
    if (u >= pos) u -= lzh_dict_size;
    if (u > newest) newest = u;
    mf.node_position[q] = static_cast<uint16_t>(newest | lzh_dict_size);
    q = mf.node_parent[q];
    u = mf.node_position[q];
  }
  if (q < lzh_dict_size) {
    if (u >= pos) u -= lzh_dict_size;
    if (u > newest) newest = u;
    mf.node_position[q] = static_cast<uint16_t>(newest | lzh_dict_size | lzh_stale_mark);
  }

  uint16_t child = find_child(r, mf.text_window[t + mf.node_level[r]]);
  uint16_t a = mf.chain_prev[child];
  uint16_t b = mf.chain_next[child];
  mf.chain_next[a] = b;
  mf.chain_prev[b] = a;
  a = mf.chain_prev[r];
  mf.chain_next[a] = child;
  mf.chain_prev[child] = a;
  a = mf.chain_next[r];
  mf.chain_prev[a] = child;
  mf.chain_next[child] = a;
  mf.node_parent[child] = mf.node_parent[r];
  mf.node_parent[r] = 0;
  mf.chain_next[r] = mf.free_node;
  mf.free_node = r;
}
