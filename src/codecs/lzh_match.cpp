// The LZH match finder.
//
// Algorithm.  Every position of the last 8192 is a leaf of a compressed trie
// (Patricia tree) of the strings starting there, cut at 256 bytes.  An
// internal node stands for the prefix its leaves share (node_level bytes)
// and remembers one recent leaf below it (node_position), so a search can
// compare against real window bytes without walking down to a leaf.  The
// children of internal nodes live in one hash table of doubly linked chains
// keyed by (parent, next byte); node_parent tells the children of different
// parents apart, with entry 0 as the search sentinel.  The children of the
// 256 roots sit in a direct table keyed by their first two bytes.  A
// position is inserted while its match is searched: walking down compares
// bytes against the remembered positions; where the new string leaves the
// trie, a node is split or a leaf is added.  A 256-byte match replaces the
// older leaf outright, and the older leaf's chain_next then leads to its
// replacement.
//
// Leaf numbers are window indexes OR 8192, so they survive a slide of the
// window by 8192 bytes unchanged; a stored number p >= pos was stored before
// the last slide and denotes window index p - 8192.
//
// When the previous position matched at least 4 bytes, this one matches at
// least one byte fewer one byte further on, so the search starts at the node
// of that match instead of the root.  Node positions on the path above it
// are then updated lazily: bit 15 marks a node whose ancestors still carry
// older positions, and the next pass over the path (or a deletion) brings
// them up to date.
//
// Optimizations.  Which match the trie reports fixes the output bytes, so
// the trie and its lazy updates stay exactly as they are; only the cost of
// each step is cut.
//
// Each internal node keeps the XOR of its children's numbers, so when a
// deletion leaves a node with one child, that child is known at once
// instead of being looked up in the hash table.
//
// A root's child is one load from the root table: no hash, no chain, no
// parent check; on binary data half the positions start and end there.
// Such a child's chain_prev names a head that is written and never read, so
// the code that unlinks or replaces a chain member works on it unchanged,
// and only the table slot is kept apart.  Without them the hash table holds
// fewer entries, in 48896 buckets under a multiplicative hash, which keeps
// chains short.
//
// The finder is bound by mispredicted branches more than by memory: many
// of its tests come out either way at random.  Where the outcome is not on
// the search's own path (whether a chain starts at a bucket, whether a
// stale walk ends at a root or after its first step) it is computed without
// a branch; compilers turn the plain conditional into a jump, so pick() and
// trie::next() do it by masks.  Tests whose outcome steers the search stay
// branches: a predicted branch lets the processor run ahead, where a select
// would make it wait for the data (comparing 8 bytes at a time, for one,
// was measured slower for this reason).
//
// The three links and the position of a number share one 8-byte entry, so
// one step of a search touches one cache line.  advance_by runs a match's
// positions in one loop with the state in registers.  Which child a search
// finds depends on none of this, only how fast it gets there.
//
// A read that fails, or a break pending when the window is to be filled,
// ends the input there: the finder goes on over what it holds and says it
// halted, and the encoder stops.

#include "codecs/lzh_match.h"

#include <cstddef>
#include <cstring>

#include "codecs/crc16.h"
#include "host/console.h"

namespace {

// The hash bucket of internal node q's child for byte c.  For one q,
// distinct bytes give distinct buckets (c * 181 is below the bucket count
// and 181 is prime to it), which find_child relies on; the multiplier
// spreads the common pairs of letters, which a plain sum lets collide.
inline int bucket(int q, int c) {
  uint32_t spread = static_cast<uint32_t>(q) * 0x9E3779B1u;
  auto h = static_cast<uint32_t>((static_cast<uint64_t>(spread) * lzh_bucket_count) >> 32);
  h += static_cast<uint32_t>(c) * 181u;
  h = h >= lzh_bucket_count ? h - lzh_bucket_count : h;
  return static_cast<int>(h) + lzh_link_count;
}
static_assert(255 * 181 < lzh_bucket_count && lzh_bucket_count % 181 != 0);

// c ? a : b without a branch, where c is as good as random: compilers turn
// the plain conditional into a jump, which then mispredicts half the time.
inline int pick(bool c, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(c)); }

// The trie's arrays, copied into locals once per operation: stores through
// the byte-wide arrays may alias anything, and would otherwise make the
// compiler reload every pointer after each of them.
struct trie {
  trie_entry* e;
  trie_node* nd;
  uint16_t* heads;
  const uint8_t* text;
  uint16_t* free_node;

  // chain_next of a node, leaf or bucket i: the link to the chain member
  // after i.  The heads follow the entries, so both byte offsets are formed
  // and one is selected by a mask.
  uint16_t& next(int i) const {
    size_t link = static_cast<size_t>(i) * sizeof(trie_entry) + offsetof(trie_entry, chain_next);
    // lzh_link_count * sizeof(trie_entry) + (i - lzh_link_count) * sizeof(uint16_t)
    size_t head = static_cast<size_t>(i) * sizeof(uint16_t) +
                  lzh_link_count * (sizeof(trie_entry) - sizeof(uint16_t));
    size_t bucket_mask = 0 - static_cast<size_t>(i >= lzh_link_count);
    size_t at = link ^ ((link ^ head) & bucket_mask);
    return *reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(e) + at);
  }

  // The root-table slot of the child of root p whose strings continue with
  // byte c.
  uint16_t& root_child(int p, int c) const {
    return heads[lzh_root_table + (p - lzh_dict_size) * 256 + c];
  }

  // r takes the place of p's child for byte c: in the root table when p is
  // a root (the caller moves the chain links, which for a root's child lead
  // to the head of lzh_root_link and to entry 0).
  void replace_root_child(int p, int c, int r) const {
    if (p >= lzh_dict_size) root_child(p, c) = static_cast<uint16_t>(r);
  }

  // The child of internal node q whose string continues with byte c, or 0.
  uint16_t find_child(int q, int c) const {
    uint16_t r = heads[bucket(q, c) - lzh_link_count];
    e[0].node_parent = static_cast<uint16_t>(q);
    while (e[r].node_parent != q) r = e[r].chain_next;
    return r;
  }

  // Puts r at the front of the chain of internal node q's child for byte c.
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
    uint16_t fresh = *free_node;
    *free_node = e[fresh].chain_next;
    nd[fresh].child_count = 0;
    nd[fresh].child_xor = 0;
    uint16_t t = e[old].chain_prev;
    e[fresh].chain_prev = t;
    next(t) = fresh;
    t = e[old].chain_next;
    e[fresh].chain_next = t;
    e[t].chain_prev = fresh;
    replace_root_child(e[old].node_parent, text[mpos + 1], fresh);
    e[fresh].node_parent = e[old].node_parent;
    nd[e[old].node_parent].child_xor ^= static_cast<uint16_t>(old ^ fresh);
    nd[fresh].node_level = static_cast<uint8_t>(len);
    e[fresh].node_position = static_cast<uint16_t>(pos);
    add_child(fresh, text[mpos + len], old);
    add_child(fresh, text[pos + len], pos);
  }
};

// A position's match: its length and window index.
struct found {
  int len;
  int pos;
};

// Inserts the leaf of position pos and returns its match, where len and mpos
// are the previous position's match (len as the encoder left it).  Inlined
// so that advance_by keeps the state in registers.
[[gnu::always_inline]] inline found insert_leaf(const trie& t, int pos, int len, int mpos) {
  trie_entry* const e = t.e;
  trie_node* const nd = t.nd;
  const uint8_t* const text = t.text;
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
    // Most walks stop at q or at its parent, so the step from q is taken
    // without a branch: q gets pos either way, and when q was not marked the
    // walk stops at q, which the last line marks.
    bool marked = e[q].node_position & lzh_stale_mark;
    e[q].node_position = static_cast<uint16_t>(pos);
    int u = pick(marked, e[q].node_parent, q);
    while (e[u].node_position & lzh_stale_mark) {
      e[u].node_position = static_cast<uint16_t>(pos);
      u = e[u].node_parent;
    }
    // A root's position stays 0: it ends these walks.
    e[u].node_position = static_cast<uint16_t>(u < lzh_dict_size ? pos | lzh_stale_mark : 0);
  } else {
    q = lzh_dict_size + text[pos];
    int c = text[pos + 1];
    uint16_t& slot = t.root_child(q, c);
    r = slot;
    if (r == 0) {
      slot = static_cast<uint16_t>(pos);
      e[pos].chain_prev = lzh_root_link;
      e[pos].chain_next = 0;
      e[pos].node_parent = static_cast<uint16_t>(q);
      ++nd[q].child_count;
      nd[q].child_xor ^= static_cast<uint16_t>(pos);
      return {1, mpos};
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
        return {len, mpos};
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
      return {len, mpos};
    }
    ++len;
  }
  // A 256-byte match: the new leaf replaces the old one, which keeps a link
  // to its replacement for searches that start from it.
  uint16_t u = e[r].chain_prev;
  e[pos].chain_prev = u;
  t.next(u) = static_cast<uint16_t>(pos);
  u = e[r].chain_next;
  e[pos].chain_next = u;
  e[u].chain_prev = static_cast<uint16_t>(pos);
  t.replace_root_child(q, text[pos + 1], pos);
  e[pos].node_parent = static_cast<uint16_t>(q);
  nd[q].child_xor ^= static_cast<uint16_t>(r ^ pos);
  e[r].node_parent = 0;
  e[r].chain_next = static_cast<uint16_t>(pos);
  return {len, mpos};
}

// Removes the leaf of position pos, which entered 8192 positions ago.
[[gnu::always_inline]] inline void remove_leaf(const trie& tr, int pos) {
  trie_entry* const e = tr.e;
  trie_node* const nd = tr.nd;
  uint16_t r = e[pos].node_parent;
  if (r == 0) return;
  e[pos].node_parent = 0;
  if (r >= lzh_dict_size) {
    // The leaf's string has moved to window index pos - 8192.
    tr.root_child(r, tr.text[pos - lzh_dict_size + 1]) = 0;
    return;
  }
  uint16_t s = e[pos].chain_next;
  uint16_t prev = e[pos].chain_prev;
  tr.next(prev) = s;
  e[s].chain_prev = prev;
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
  if (u >= pos) u -= lzh_dict_size;
  if (u > newest) newest = u;
  e[q].node_position = static_cast<uint16_t>(q < lzh_dict_size ? newest | lzh_dict_size | lzh_stale_mark : 0);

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
  tr.replace_root_child(e[r].node_parent, tr.text[t + 1], child);
  e[child].node_parent = e[r].node_parent;
  nd[e[r].node_parent].child_xor ^= static_cast<uint16_t>(r ^ child);
  e[r].node_parent = 0;
  e[r].chain_next = *tr.free_node;
  *tr.free_node = r;
}

inline trie view(match_finder& mf) {
  return {mf.entries, mf.nodes, mf.bucket_heads, mf.text_window, &mf.free_node};
}

// The entries and the heads behind them, in 16-bit words.
constexpr size_t link_words = lzh_link_count * sizeof(trie_entry) / sizeof(uint16_t) + lzh_head_count;

}  // namespace

// Zeroed once, so entries read before they are first written hold defined
// values and runs are reproducible.
match_finder::match_finder()
    : window_(new uint8_t[lzh_window_size]),
      links_(new uint16_t[link_words]()),
      nodes_(new trie_node[lzh_node_count]()) {
  text_window = window_.get();
  entries = reinterpret_cast<trie_entry*>(links_.get());
  bucket_heads = links_.get() + lzh_link_count * sizeof(trie_entry) / sizeof(uint16_t);
  nodes = nodes_.get();
}

void match_finder::init() {
  auto& mf = *this;
  trie_entry* e = mf.entries;
  for (int i = lzh_dict_size; i < lzh_node_count; ++i) {
    mf.nodes[i].node_level = 1;
    e[i].node_position = 0;
  }
  for (int i = lzh_dict_size; i < lzh_link_count; ++i) e[i].node_parent = 0;
  mf.free_node = 1;
  for (int i = 1; i < lzh_dict_size - 1; ++i) e[i].chain_next = static_cast<uint16_t>(i + 1);
  e[lzh_dict_size - 1].chain_next = 0;
  std::memset(mf.bucket_heads, 0, lzh_head_count * sizeof(uint16_t));
}

int match_finder::read_with_crc(int index, int count) {
  auto& mf = *this;
  if (mf.halted) return 0;
  if (mf.watch_breaks && break_pending()) {
    mf.halted = mf.interrupted = true;
    return 0;
  }
  size_t n = mf.input->read(mf.text_window + index, static_cast<size_t>(count));
  if (n < static_cast<size_t>(count) && mf.input->failed()) mf.halted = mf.read_failed = true;
  if (n > 0 && mf.fold_crc) mf.crc.update(mf.text_window + index, n);
  return static_cast<int>(n);
}

void match_finder::load_window(byte_source& from) {
  auto& mf = *this;
  init();
  mf.input = &from;
  mf.crc = crc16();
  mf.halted = mf.read_failed = mf.interrupted = false;
  std::memset(mf.text_window, 0, lzh_window_size);
  mf.remaining = read_with_crc(lzh_dict_size, lzh_dict_size + lzh_max_match);
  mf.match_len = 0;
  mf.pos = lzh_dict_size;
  insert_string();
}

int match_finder::slide_window() {
  auto& mf = *this;
  uint8_t* text = mf.text_window;
  std::memmove(text, text + lzh_dict_size, lzh_dict_size + lzh_max_match);
  int n = read_with_crc(lzh_dict_size + lzh_max_match, lzh_dict_size);
  // Past the end of the input the window reads as zero.
  std::memset(text + lzh_dict_size + lzh_max_match + n, 0, static_cast<size_t>(lzh_dict_size - n));
  mf.remaining += n;
  return lzh_dict_size;
}

template <class Record>
[[gnu::always_inline]] inline void match_finder::advance_loop(int count, Record record) {
  auto& mf = *this;
  int pos = mf.pos;
  found m{mf.match_len, mf.match_pos};
  for (; count > 0; --count) {
    --mf.remaining;
    if (++pos == 2 * lzh_dict_size) pos = slide_window();
    const trie t = view(mf);
    remove_leaf(t, pos);
    m = insert_leaf(t, pos, m.len, m.pos);
    record(m, pos);
  }
  mf.pos = pos;
  mf.match_len = m.len;
  mf.match_pos = m.pos;
}

void match_finder::advance_by(int count) {
  advance_loop(count, [](found, int) {});
}

void match_finder::advance_recording(int count, uint32_t* out) {
  const uint8_t* text = text_window;
  advance_loop(count, [&out, text](found m, int pos) { *out++ = match_record(m.len, m.pos, text[pos]); });
}

void match_finder::advance() { advance_by(1); }

void match_finder::insert_string() {
  auto& mf = *this;
  found m = insert_leaf(view(mf), mf.pos, mf.match_len, mf.match_pos);
  mf.match_len = m.len;
  mf.match_pos = m.pos;
}

void match_finder::delete_string() { remove_leaf(view(*this), pos); }

