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
// Optimizations.  Each internal node keeps the XOR of its children's
// numbers, so when a deletion leaves a node with one child, that child is
// known at once instead of being looked up in the hash table by the byte at
// the node's position.
//
// When the previous position matched at least 4 bytes, this
// one matches at least one byte fewer one byte further on, so the search
// starts at the node of that match instead of the root.  Node positions on
// the path above it are then updated lazily: bit 15 marks a node whose
// ancestors still carry older positions, and the next pass over the path (or
// a deletion) brings them up to date.
//
// The search is bound by memory latency, not by arithmetic, so the layout is
// chosen for it: the three links and the position of a number share one
// 8-byte entry, so one step of a search touches one cache line; and the hash
// table has 32768 buckets under a multiplicative hash, which keeps chains
// short.  Which child a search finds does not depend on the hash, only how
// long it looks, so neither choice changes a single output byte.

#include "codecs/lzh_match.h"

#include <cstring>

#include "codecs/crc16.h"
#include "core/memory.h"
#include "core/shared_buffer.h"
#include "host/console.h"

match_finder_state match_finder;

namespace {

auto& mf = match_finder;

// The hash bucket of q's child for byte c.  For one q, distinct bytes give
// distinct buckets (c is multiplied by an odd number modulo a power of two),
// which find_child relies on; the multipliers spread the common pairs of
// letters, which a plain sum lets collide.
inline int bucket(int q, int c) {
  unsigned h = (static_cast<unsigned>(q) * 0x9E3779B1u >> 9) + static_cast<unsigned>(c) * 0x2D5u;
  return static_cast<int>(h & (lzh_bucket_count - 1)) + lzh_link_count;
}

// The trie's arrays, copied into locals once per operation: stores through
// the byte-wide arrays may alias anything, and would otherwise make the
// compiler reload every pointer after each of them.
struct trie {
  trie_entry* e;
  trie_node* nd;
  uint16_t* heads;
  const uint8_t* text;

  // chain_next of a node, leaf or bucket.
  uint16_t& next(int i) const { return i < lzh_link_count ? e[i].chain_next : heads[i - lzh_link_count]; }

  // The child of q whose string continues with byte c, or 0.
  uint16_t find_child(int q, int c) const {
    uint16_t r = heads[bucket(q, c) - lzh_link_count];
    e[0].node_parent = static_cast<uint16_t>(q);
    while (e[r].node_parent != q) r = e[r].chain_next;
    return r;
  }

  // Puts r at the front of the chain of q's child for byte c.
  void add_child(int q, int c, int r) const {
    int h = bucket(q, c);
    uint16_t t = heads[h - lzh_link_count];
    heads[h - lzh_link_count] = static_cast<uint16_t>(r);
    e[r].chain_next = t;
    e[t].chain_prev = static_cast<uint16_t>(r);
    e[r].chain_prev = static_cast<uint16_t>(h);
    e[r].node_parent = static_cast<uint16_t>(q);
    ++nd[q].child_count;
    nd[q].child_xor ^= static_cast<uint16_t>(r);
  }

  // The new string at pos leaves the path of old after len bytes, where the
  // path's string is the one at mpos: a new node takes old's place with old
  // and the new leaf as its children.
  void split_node(int old, int pos, int len, int mpos) const {
    uint16_t fresh = mf.free_node;
    mf.free_node = e[fresh].chain_next;
    nd[fresh].child_count = 0;
    nd[fresh].child_xor = 0;
    uint16_t t = e[old].chain_prev;
    e[fresh].chain_prev = t;
    next(t) = fresh;
    t = e[old].chain_next;
    e[fresh].chain_next = t;
    e[t].chain_prev = fresh;
    e[fresh].node_parent = e[old].node_parent;
    nd[e[old].node_parent].child_xor ^= static_cast<uint16_t>(old ^ fresh);
    nd[fresh].node_level = static_cast<uint8_t>(len);
    e[fresh].node_position = static_cast<uint16_t>(pos);
    add_child(fresh, text[mpos + len], old);
    add_child(fresh, text[pos + len], pos);
  }
};

inline trie view() { return {mf.entries, mf.nodes, mf.bucket_heads, mf.text_window}; }

}  // namespace

void init_match_finder() {
  if (!mf.entries) {
    // Zeroed once, so entries read before they are first written hold
    // defined values and runs are reproducible.
    mf.entries = static_cast<trie_entry*>(mem_alloc(lzh_link_count * sizeof(trie_entry)));
    mf.nodes = static_cast<trie_node*>(mem_alloc(lzh_node_count * sizeof(trie_node)));
    mf.bucket_heads = static_cast<uint16_t*>(mem_alloc(lzh_bucket_count * sizeof(uint16_t)));
    std::memset(mf.entries, 0, lzh_link_count * sizeof(trie_entry));
    std::memset(mf.nodes, 0, lzh_node_count * sizeof(trie_node));
  }
  trie_entry* e = mf.entries;
  for (int i = lzh_dict_size; i < lzh_node_count; ++i) {
    mf.nodes[i].node_level = 1;
    e[i].node_position = 0;
  }
  for (int i = lzh_dict_size; i < lzh_link_count; ++i) e[i].node_parent = 0;
  mf.free_node = 1;
  for (int i = 1; i < lzh_dict_size - 1; ++i) e[i].chain_next = static_cast<uint16_t>(i + 1);
  e[lzh_dict_size - 1].chain_next = 0;
  std::memset(mf.bucket_heads, 0, lzh_bucket_count * sizeof(uint16_t));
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
  const trie t = view();
  trie_entry* const e = t.e;
  trie_node* const nd = t.nd;
  const uint8_t* const text = t.text;
  const int pos = mf.pos;
  int len = mf.match_len;
  int mpos = mf.match_pos;
  int q;
  int r;
  if (len >= 4) {
    // This position matches at least len - 1 bytes one byte after the
    // previous match: start from the deepest node above that leaf whose
    // level is below len - 1.
    --len;
    r = (mpos + 1) | lzh_dict_size;
    while (e[r].node_parent == 0) r = e[r].chain_next;
    q = e[r].node_parent;
    while (nd[q].node_level >= len) {
      r = q;
      q = e[q].node_parent;
    }
    int u = q;
    while (e[u].node_position & lzh_stale_mark) {
      e[u].node_position = static_cast<uint16_t>(pos);
      u = e[u].node_parent;
    }
    if (u < lzh_dict_size) e[u].node_position = static_cast<uint16_t>(pos | lzh_stale_mark);
  } else {
    q = lzh_dict_size + text[pos];
    int c = text[pos + 1];
    r = t.find_child(q, c);
    if (r == 0) {
      t.add_child(q, c, pos);
      mf.match_len = 1;
      return;
    }
    len = 2;
  }
  for (;;) {
    int j;
    if (r >= lzh_dict_size) {
      j = lzh_max_match;
      mpos = r;
    } else {
      j = nd[r].node_level;
      mpos = e[r].node_position & ~lzh_stale_mark;
    }
    if (mpos >= pos) mpos -= lzh_dict_size;
    while (len < j) {
      if (text[pos + len] != text[mpos + len]) {
        t.split_node(r, pos, len, mpos);
        mf.match_len = len;
        mf.match_pos = mpos;
        return;
      }
      ++len;
    }
    if (len >= lzh_max_match) break;
    e[r].node_position = static_cast<uint16_t>(pos);
    q = r;
    int c = text[pos + len];
    r = t.find_child(q, c);
    if (r == 0) {
      t.add_child(q, c, pos);
      mf.match_len = len;
      mf.match_pos = mpos;
      return;
    }
    ++len;
  }
  mf.match_len = len;
  mf.match_pos = mpos;
  // A 256-byte match: the new leaf replaces the old one, which keeps a link
  // to its replacement for searches that start from it.
  uint16_t u = e[r].chain_prev;
  e[pos].chain_prev = u;
  t.next(u) = static_cast<uint16_t>(pos);
  u = e[r].chain_next;
  e[pos].chain_next = u;
  e[u].chain_prev = static_cast<uint16_t>(pos);
  e[pos].node_parent = static_cast<uint16_t>(q);
  nd[q].child_xor ^= static_cast<uint16_t>(r ^ pos);
  e[r].node_parent = 0;
  e[r].chain_next = static_cast<uint16_t>(pos);
}

void delete_string() {
  const trie tr = view();
  trie_entry* const e = tr.e;
  trie_node* const nd = tr.nd;
  const int pos = mf.pos;
  if (e[pos].node_parent == 0) return;
  uint16_t r = e[pos].chain_prev;
  uint16_t s = e[pos].chain_next;
  tr.next(r) = s;
  e[s].chain_prev = r;
  r = e[pos].node_parent;
  e[pos].node_parent = 0;
  if (r >= lzh_dict_size) return;
  nd[r].child_xor ^= static_cast<uint16_t>(pos);
  if (--nd[r].child_count > 1) return;

  // r keeps one child and goes; its position, the newest of its path, moves
  // up to the ancestors still marked stale.
  int t = e[r].node_position & ~lzh_stale_mark;
  if (t >= pos) t -= lzh_dict_size;
  int newest = t;
  int q = e[r].node_parent;
  int u = e[q].node_position;
  while (u & lzh_stale_mark) {
    u &= ~lzh_stale_mark;
    if (u >= pos) u -= lzh_dict_size;
    if (u > newest) newest = u;
    e[q].node_position = static_cast<uint16_t>(newest | lzh_dict_size);
    q = e[q].node_parent;
    u = e[q].node_position;
  }
  if (q < lzh_dict_size) {
    if (u >= pos) u -= lzh_dict_size;
    if (u > newest) newest = u;
    e[q].node_position = static_cast<uint16_t>(newest | lzh_dict_size | lzh_stale_mark);
  }

  uint16_t child = nd[r].child_xor;
  uint16_t a = e[child].chain_prev;
  uint16_t b = e[child].chain_next;
  tr.next(a) = b;
  e[b].chain_prev = a;
  a = e[r].chain_prev;
  tr.next(a) = child;
  e[child].chain_prev = a;
  a = e[r].chain_next;
  e[a].chain_prev = child;
  e[child].chain_next = a;
  e[child].node_parent = e[r].node_parent;
  nd[e[r].node_parent].child_xor ^= static_cast<uint16_t>(r ^ child);
  e[r].node_parent = 0;
  e[r].chain_next = mf.free_node;
  mf.free_node = r;
}
