// The Huffman code builder of the LZH encoder and the decode tables of its
// decoder.
//
// Code builder: a classic Huffman merge over a 1-based binary min-heap.  The
// tie rules matter, because the decoder never sees the tree, only the
// lengths, and two encoders must agree on them byte for byte: on equal
// frequencies the left child wins the sift-down and a node stays above a
// child of equal weight.  Lengths come from the depth of each leaf; when a
// leaf is deeper than 16, the depth count is clamped and the code space is
// brought back to exactly 2^16 by moving leaves down one unit of excess at a
// time.  Lengths are then dealt out to the symbols in the order they left the
// heap (least frequent first, longest codes first), and canonical codes are
// assigned by length and symbol number.
//
// Decode tables.  Canonical codes: within one length the codes rise with the
// symbol number, and each length's codes follow those of the shorter
// lengths.  Working in 16-bit code space (a code of length l covers
// 2^(16 - l) values), symbol after symbol takes the next slice of its
// length's range: a short code fills its run of table entries directly, a
// long code hangs below the one table entry its first tb bits select, one
// tree node per further bit.
//
// The table is checked before it is touched: the lengths must cover the
// code space exactly.  A complete code never needs more than n - 1 nodes, so
// node numbers stay below 2n - 1 <= TREE_NODES, and every walk from a table
// entry ends at a leaf within 16 - tb steps.

#include "codecs/lzh_huffman.h"

#include <cstdio>

namespace {

constexpr int max_len = MAX_CODE_LEN;

}  // namespace

void code_builder::sift_down(int p, const uint16_t* freq) {
  uint16_t* const heap = heap_;
  const int heap_size = heap_size_;
  uint16_t x = heap[p];
  for (;;) {
    int c = 2 * p;
    if (c > heap_size) break;
    if (c < heap_size && freq[heap[c]] > freq[heap[c + 1]]) ++c;
    if (freq[x] <= freq[heap[c]]) break;
    heap[p] = heap[c];
    p = c;
  }
  heap[p] = x;
}

// Counts the leaves below node at each depth, left subtree first; leaves
// deeper than 16 are counted at 16.  The tree has at most 509 levels.
void code_builder::count_depths(int node, int depth, int n) {
  if (node < n) {
    ++length_count_[depth < max_len ? depth : max_len];
    return;
  }
  count_depths(node_left_[node], depth + 1, n);
  count_depths(node_right_[node], depth + 1, n);
}

// Brings the clamped lengths back to a complete code: each pass removes one
// unit (2^-16) of excess while keeping the number of leaves.
void code_builder::limit_lengths() {
  uint16_t* const length_count = length_count_;
  uint16_t sum = 0;
  for (int l = 1; l <= max_len; ++l) {
    sum = static_cast<uint16_t>(sum + (length_count[l] << (max_len - l)));
  }
  while (sum != 0) {
    std::fputs("17", stderr);
    --length_count[max_len];
    for (int l = max_len - 1; l >= 1; --l) {
      if (length_count[l] != 0) {
        --length_count[l];
        length_count[l + 1] = static_cast<uint16_t>(length_count[l + 1] + 2);
        break;
      }
    }
    --sum;
  }
}

uint16_t code_builder::build_code(int n, uint16_t* freq, uint8_t* lengths, uint16_t* codes) {
  uint16_t* const heap = heap_;
  uint16_t* const length_count = length_count_;
  uint16_t* const extraction_list = extraction_list_;
  int& heap_size = heap_size_;
  heap[1] = 0;
  heap_size = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) heap[++heap_size] = static_cast<uint16_t>(s);
  }
  if (heap_size < 2) {
    codes[heap[1]] = 0;
    return heap[1];
  }
  for (int p = heap_size / 2; p >= 1; --p) sift_down(p, freq);

  int extracted = 0;
  int next_node = n;
  uint16_t k = 0;
  do {
    uint16_t i = heap[1];
    if (i < n) extraction_list[extracted++] = i;
    heap[1] = heap[heap_size--];
    sift_down(1, freq);
    uint16_t j = heap[1];
    if (j < n) extraction_list[extracted++] = j;
    k = static_cast<uint16_t>(next_node++);
    freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
    heap[1] = k;
    sift_down(1, freq);
    node_left_[k] = i;
    node_right_[k] = j;
  } while (heap_size > 1);

  for (auto& c : length_count_) c = 0;
  count_depths(k, 0, n);
  limit_lengths();

  int e = 0;
  for (int l = max_len; l >= 1; --l) {
    for (int c = length_count[l]; c > 0; --c) lengths[extraction_list[e++]] = static_cast<uint8_t>(l);
  }

  uint16_t next_code[max_len + 2];
  next_code[1] = 0;
  for (int l = 1; l <= max_len; ++l) {
    next_code[l + 1] = static_cast<uint16_t>((next_code[l] + length_count[l]) << 1);
  }
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) codes[s] = next_code[lengths[s]]++;
  }
  return k;
}

bool make_decode_table(unsigned n, const uint8_t* lengths, unsigned tb, uint16_t* table,
                       decode_tree_nodes& tree) {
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
          tree.left[next_node] = 0;
          tree.right[next_node] = 0;
          *place = static_cast<uint16_t>(next_node++);
        }
        place = (k & mask) ? &tree.right[*place] : &tree.left[*place];
        k <<= 1;
      }
      *place = static_cast<uint16_t>(s);
    }
    start[l] = next;
  }
  return true;
}

unsigned decode_symbol(uint16_t window, unsigned n, unsigned tb, const uint16_t* table,
                       const decode_tree_nodes& tree) {
  unsigned s = table[window >> (MAX_CODE_LEN - tb)];
  for (unsigned mask = 1u << (15 - tb); s >= n; mask >>= 1) {
    s = (window & mask) ? tree.right[s] : tree.left[s];
  }
  return s;
}
