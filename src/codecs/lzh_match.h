// The LZH encoder's dictionary: a sliding window over the input and a
// Patricia trie of the strings starting at the last 8192 positions, which
// finds for each new position the longest earlier match (up to 256 bytes).
//
// One match finder exists per process.  Which of several equally long
// matches it reports is fixed by its algorithm; the encoder's output bytes
// depend on it.
#pragma once

#include <cstdint>

#include "codecs/lzh_format.h"
#include "host/files.h"

constexpr int lzh_dict_size = DICT_SIZE;
constexpr int lzh_max_match = MAX_MATCH;
// The window: two dictionaries plus the longest look-ahead, in io_buffer.
constexpr int lzh_window_size = 2 * lzh_dict_size + lzh_max_match;

// The numbers the trie is made of (all below 2^16):
//   0 none; 1 to 8191 internal nodes; 8192 + c the root of byte c;
//   8192 to 16383 also leaves: window index x is leaf x | 8192.
//   16384 up to lzh_bucket_end: hash buckets, child of q continuing with c.
constexpr int lzh_root_count = 256;
constexpr int lzh_node_count = lzh_dict_size + lzh_root_count;      // 8448
constexpr int lzh_link_count = 2 * lzh_dict_size;                   // 16384
constexpr int lzh_bucket_bits = 15;
constexpr int lzh_bucket_count = 1 << lzh_bucket_bits;
constexpr int lzh_bucket_end = lzh_link_count + lzh_bucket_count;
static_assert(lzh_bucket_end <= 0x10000, "bucket numbers are stored in 16-bit links");
constexpr uint16_t lzh_stale_mark = 0x8000;

// The links of internal node or leaf i and the position of internal node or
// root i.  Roots use only node_position and leaves only the three links, so
// the root and the leaf of one number share an entry without conflict.
struct trie_entry {
  uint16_t node_parent;    // 0 = not in the trie; entry 0 is a search sentinel
  uint16_t chain_prev;     // predecessor in its hash chain, or the bucket
  uint16_t chain_next;     // successor (0 at the end); for a free node the
                           // next free one; for a replaced leaf its replacement
  uint16_t node_position;  // a recent leaf below; bit 15: ancestors stale; 0 for a root
};

// Of internal node or root i.
struct trie_node {
  uint8_t node_level;   // bytes shared by all strings below; 1 for a root
  uint8_t child_count;  // wraps at 256
  uint16_t child_xor;   // the XOR of the children's numbers: the last child
                        // of a node that loses all but one, without a search
};

// The match finder's state.  The encoder reads pos, remaining, match_len,
// match_pos and text_window, and may lower match_len to remaining; the next
// advance starts from the lowered value.
struct match_finder_state {
  uint8_t* text_window = nullptr;  // io_buffer, lzh_window_size bytes used
  stream input = nullptr;
  int pos = 0;        // current window index, 8192 to 16383
  int remaining = 0;  // input bytes from pos on not yet passed over
  int match_len = 0;  // 0 to 256
  int match_pos = 0;  // window index of the match for pos

  // The trie, entries laid out so that one step of a search touches one
  // cache line: see trie_entry.
  trie_entry* entries = nullptr;      // lzh_link_count entries
  trie_node* nodes = nullptr;         // lzh_node_count entries
  uint16_t* bucket_heads = nullptr;   // lzh_bucket_count entries
  uint16_t free_node = 0;
};
extern match_finder_state match_finder;

// Allocates the arrays on the first call in a run ("Ran out of memory." is
// fatal), then empties the dictionary.
void init_match_finder();

// Reads the first 8448 bytes of input into the window from index 8192 (the
// rest of the window behind them reads as zero), sets remaining, pos = 8192
// and match_len = 0, and inserts position 8192.
// REQUIRES: io_buffer allocated; init_match_finder called.
void load_window(stream input);

// Moves pos on by one, sliding and refilling the window when due, removes the
// position that leaves the dictionary and inserts the new one; match_len and
// match_pos then describe the new position's match.
void advance();

// Reads up to count bytes of the input into the window at index, folds them
// into running_crc and returns how many were read.
int read_with_crc(int index, int count);

// The trie operations behind advance, exposed for tests.
void insert_string();
void delete_string();
