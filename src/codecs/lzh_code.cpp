// Bit writer and Huffman code builder of the LZH encoder.
//
// Bit writer: fields are packed most significant bit first.  The writer keeps
// up to 31 bits in a 64-bit accumulator, moves them out 32 at a time into a
// buffer that goes to the stream in large writes, and empties the whole
// bytes of the accumulator only when it flushes; the bytes are exactly those
// of a writer that stores one byte at a time.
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

#include "codecs/lzh_code.h"

#include <cstdio>

namespace {

constexpr int max_len = MAX_CODE_LEN;

// Code builder state: the tree (2 x 510 - 1 nodes), the heap (510 entries in
// 511 slots, slot 0 unused), the leaves per length and the order in which
// the symbols left the heap.
constexpr int max_symbols = LIT_LEN_SYMBOLS;
constexpr int tree_nodes = TREE_NODES;
uint16_t node_left[tree_nodes];
uint16_t node_right[tree_nodes];
uint16_t heap[max_symbols + 1];
int heap_size = 0;
uint16_t length_count[max_len + 1];
uint16_t extraction_list[max_symbols];

void sift_down(int p, const uint16_t* freq) {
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
void count_depths(int node, int depth, int n) {
  if (node < n) {
    ++length_count[depth < max_len ? depth : max_len];
    return;
  }
  count_depths(node_left[node], depth + 1, n);
  count_depths(node_right[node], depth + 1, n);
}

// Brings the clamped lengths back to a complete code: each pass removes one
// unit (2^-16) of excess while keeping the number of leaves.
void limit_lengths() {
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

}  // namespace

bit_writer lzh_writer;

void start_bit_writer(stream out) {
  lzh_writer.sink = out;
  lzh_writer.bits = 0;
  lzh_writer.count = 0;
  lzh_writer.out_len = 0;
  lzh_writer.failed = false;
}

void flush_bit_writer() {
  bit_writer& w = lzh_writer;
  // At most 3 whole bytes, and write_bits flushes while 4 bytes are free.
  while (w.count >= 8) {
    w.count -= 8;
    w.out[w.out_len++] = static_cast<uint8_t>(w.bits >> w.count);
  }
  const size_t n = static_cast<size_t>(w.out_len);
  w.out_len = 0;
  // A full disk must not pass for a stored file: the encoder stops and its
  // caller removes what was written.
  if (n > 0 && !w.failed && write_block(w.sink, w.out, n) != n) w.failed = true;
}

bit_writer_state bit_writer_pending() {
  const bit_writer& w = lzh_writer;
  int r = w.count % 8;
  return {static_cast<uint8_t>((w.bits & ((1u << r) - 1)) << (8 - r)), 8 - r};
}

uint16_t build_code(int n, uint16_t* freq, uint8_t* lengths, uint16_t* codes) {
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
    node_left[k] = i;
    node_right[k] = j;
  } while (heap_size > 1);

  for (auto& c : length_count) c = 0;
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
