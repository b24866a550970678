// The Huffman codes of the method-2 stream: the encoder's code builder,
// which turns symbol frequencies into length-limited canonical codes, and
// the decoder's tables, which turn code lengths back into symbols.  A
// canonical code given by its code lengths becomes a direct table indexed
// by the code's first tb bits, plus a binary tree for the codes longer than
// tb bits.
#pragma once

#include <cstdint>

#include "codecs/lzh_format.h"

// The encoder's code builder, with the tree and heap it works in.
class code_builder {
 public:
  // Builds a prefix code for the n symbols (n <= 510) whose frequencies are
  // freq[0, n).  freq must have room for 2n - 1 entries: the weight of
  // internal node k is stored at freq[k].  Writes lengths[0, n) (0 = symbol
  // unused, else 1 to 16) and codes[0, n) (canonical; undefined for unused
  // symbols).
  //
  // Returns the root node (n or more) when two or more symbols are used;
  // otherwise the one used symbol, or 0 when none is, and then every length
  // is 0 and that symbol's code is 0.  Codes that would exceed 16 bits are
  // shortened, and "17" is written to standard error once per unit of
  // excess.
  uint16_t build_code(int n, uint16_t* freq, uint8_t* lengths, uint16_t* codes);

 private:
  static constexpr int max_symbols = LIT_LEN_SYMBOLS;

  void sift_down(int p, const uint16_t* freq);
  void count_depths(int node, int depth, int n);
  void limit_lengths();

  // The tree (2 x 510 - 1 nodes), the heap (510 entries in 511 slots, slot
  // 0 unused), the leaves per length and the order in which the symbols
  // left the heap.
  uint16_t node_left_[TREE_NODES];
  uint16_t node_right_[TREE_NODES];
  uint16_t heap_[max_symbols + 1];
  int heap_size_ = 0;
  uint16_t length_count_[MAX_CODE_LEN + 1];
  uint16_t extraction_list_[max_symbols];
};

// The trees below a decoder's tables.  In a tree for n symbols a value below
// n is a symbol and a value of n or more another node; a 1 bit leads right,
// a 0 bit left.  A build for n symbols uses nodes n to 2n - 2 of its tree,
// so a table stays valid until a build into the same tree whose nodes
// overlap its own.
struct decode_tree_nodes {
  uint16_t left[TREE_NODES];
  uint16_t right[TREE_NODES];
};

// Builds the decode table of the n-symbol code (n <= 510) whose lengths are
// lengths[0, n) (0 = absent, else 1 to 16): table has 2^tb entries (tb 12 or
// 8), indexed by the top tb bits of the 16-bit window; an entry below n is
// the symbol, an entry of n or more the root of the subtree (in tree) for
// codes longer than tb bits, walked from window bit 15 - tb downwards.
// Returns false, touching nothing, when the lengths are not a complete prefix
// code (a length above 16 included).
bool make_decode_table(unsigned n, const uint8_t* lengths, unsigned tb, uint16_t* table,
                       decode_tree_nodes& tree);

// Decodes the symbol whose code begins the 16-bit window, with a table that
// make_decode_table built for n symbols with index width tb into tree; its
// code length is the symbol's entry in the lengths.  The decoder inlines the
// same steps.
unsigned decode_symbol(uint16_t window, unsigned n, unsigned tb, const uint16_t* table,
                       const decode_tree_nodes& tree);
