// Canonical codes: within one length the codes rise with the symbol number,
// and each length's codes follow those of the shorter lengths.  Working in
// 16-bit code space (a code of length l covers 2^(16 - l) values), symbol
// after symbol takes the next slice of its length's range: a short code
// fills its run of table entries directly, a long code hangs below the one
// table entry its first tb bits select, one tree node per further bit.
//
// The table is checked before it is touched: the lengths must cover the
// code space exactly.  A complete code never needs more than n - 1 nodes, so
// node numbers stay below 2n - 1 <= TREE_NODES, and every walk from a table
// entry ends at a leaf within 16 - tb steps.

#include "codecs/lzh_table.h"

#include "core/report.h"

decode_tree_nodes decode_tree;

bool make_decode_table(unsigned n, const uint8_t* lengths, unsigned tb, uint16_t* table) {
  uint32_t count[MAX_CODE_LEN + 1] = {};
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] > MAX_CODE_LEN) return false;
    ++count[lengths[s]];
  }
  // start[l]: the first code of length l, in 16-bit code space.
  uint32_t start[MAX_CODE_LEN + 2];
  start[1] = 0;
  for (unsigned l = 1; l <= MAX_CODE_LEN; ++l) {
    start[l + 1] = start[l] + (count[l] << (MAX_CODE_LEN - l));
  }
  if (start[MAX_CODE_LEN + 1] != (1u << MAX_CODE_LEN)) return false;

  const unsigned shift = MAX_CODE_LEN - tb;
  const uint32_t table_size = 1u << tb;
  uint32_t weight[MAX_CODE_LEN + 1];
  for (unsigned l = 1; l <= tb; ++l) {
    start[l] >>= shift;
    weight[l] = 1u << (tb - l);
  }
  for (unsigned l = tb + 1; l <= MAX_CODE_LEN; ++l) weight[l] = 1u << (MAX_CODE_LEN - l);

  // Where the long codes begin, the entries become subtree roots.
  for (uint32_t i = start[tb + 1] >> shift; i < table_size; ++i) table[i] = 0;

  unsigned next_node = n;
  const uint32_t mask = 1u << (15 - tb);
  for (unsigned s = 0; s < n; ++s) {
    unsigned l = lengths[s];
    if (l == 0) continue;
    uint32_t next = start[l] + weight[l];
    if (l <= tb) {
      for (uint32_t i = start[l]; i < next; ++i) table[i] = static_cast<uint16_t>(s);
    } else {
      uint32_t k = start[l];
      uint16_t* place = &table[k >> shift];
      for (unsigned depth = l - tb; depth > 0; --depth) {
        if (*place == 0) {
          decode_tree.left[next_node] = 0;
          decode_tree.right[next_node] = 0;
          *place = static_cast<uint16_t>(next_node++);
        }
        place = (k & mask) ? &decode_tree.right[*place] : &decode_tree.left[*place];
        k <<= 1;
      }
      *place = static_cast<uint16_t>(s);
    }
    start[l] = next;
  }
  return true;
}

void build_decode_table(unsigned n, const uint8_t* lengths, unsigned tb, uint16_t* table) {
  if (!make_decode_table(n, lengths, tb, table)) prterror('f', "Bad decode table\n");
}

unsigned decode_symbol(uint16_t window, unsigned n, unsigned tb, const uint16_t* table) {
  unsigned s = table[window >> (MAX_CODE_LEN - tb)];
  for (unsigned mask = 1u << (15 - tb); s >= n; mask >>= 1) {
    s = (window & mask) ? decode_tree.right[s] : decode_tree.left[s];
  }
  return s;
}
