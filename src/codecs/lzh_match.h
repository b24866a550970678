// The LZH encoder's dictionary: a sliding window over the input and a
// Patricia trie of the strings starting at the last 8192 positions, which
// finds for each new position the longest earlier match (up to 256 bytes).
//
// Which of several equally long matches it reports is fixed by its
// algorithm; the encoder's output bytes depend on it.  Each finder owns its
// window and trie (about 410 KiB): finders share nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "codecs/lzh_format.h"

constexpr int lzh_dict_size = DICT_SIZE;
constexpr int lzh_max_match = MAX_MATCH;
// The window: two dictionaries plus the longest look-ahead.
constexpr int lzh_window_size = 2 * lzh_dict_size + lzh_max_match;

// The numbers the trie is made of (all below 2^16):
//   0 none; 1 to 8191 internal nodes; 8192 + c the root of byte c;
//   8192 to 16383 also leaves: window index x is leaf x | 8192;
//   16384 up to lzh_bucket_end: hash buckets, child of internal node q
//   continuing with c; lzh_root_link: the chain_prev of every child of a
//   root, which sits in the root table instead of a chain.
constexpr int lzh_root_count = 256;
constexpr int lzh_node_count = lzh_dict_size + lzh_root_count;      // 8448
constexpr int lzh_link_count = 2 * lzh_dict_size;                   // 16384
constexpr int lzh_bucket_count = 191 << 8;                          // 48896
constexpr int lzh_bucket_end = lzh_link_count + lzh_bucket_count;
constexpr int lzh_root_link = lzh_bucket_end;
static_assert(lzh_root_link < 0x10000, "bucket numbers are stored in 16-bit links");
constexpr uint16_t lzh_stale_mark = 0x8000;

// The heads: lzh_bucket_count chain heads, then the head that lzh_root_link
// names (written, never read), then the root table: the child of root c1
// whose strings continue with c2 at lzh_root_table + 256 * c1 + c2, or 0.
constexpr int lzh_root_table = lzh_bucket_count + 1;
constexpr int lzh_head_count = lzh_root_table + lzh_root_count * 256;

// The links of internal node or leaf i and the position of internal node or
// root i.  Roots use only node_position and leaves only the three links, so
// the root and the leaf of one number share an entry without conflict.
struct trie_entry {
  uint16_t node_parent;    // 0 = not in the trie; entry 0 is a search sentinel
  uint16_t chain_prev;     // predecessor in its hash chain, or the bucket;
                           // lzh_root_link for a root's child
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

// A position's match as advance_recording stores it: the byte at the
// position in bits 24 to 31, match_len in bits 15 to 23 and match_pos, a
// window index, in bits 0 to 14.
static_assert(lzh_window_size <= 1 << 15 && lzh_max_match < 1 << 9, "a match record has 24 bits for both");
constexpr uint32_t match_record(int len, int pos, uint8_t byte) {
  return uint32_t{byte} << 24 | static_cast<uint32_t>(len) << 15 | static_cast<uint32_t>(pos);
}

// The match finder.  The encoder reads pos, remaining, match_len, match_pos
// and text_window, and may lower match_len to remaining; the next advance
// starts from the lowered value.  The arrays are made with the finder and
// kept for every stream.
struct match_finder {
  match_finder();

  uint8_t* text_window;  // lzh_window_size bytes
  byte_source* input = nullptr;
  int pos = 0;        // current window index, 8192 to 16383
  int remaining = 0;  // input bytes from pos on not yet passed over
  int match_len = 0;  // 0 to 256
  int match_pos = 0;  // window index of the match for pos
  crc16 crc;          // of the input read so far (see fold_crc)
  // The input ended early: a read failed (read_failed) or a break was
  // pending (interrupted) when the window was to be filled.  What was read
  // before is still matched; the encoder stops.
  bool halted = false;
  bool read_failed = false;
  bool interrupted = false;
  // Whether a pending break halts the input.  A finder that runs ahead on a
  // worker thread leaves breaks to the thread that codes the stream.
  bool watch_breaks = true;
  // Whether reads are folded into crc.  A finder run ahead reads bytes that
  // the thread coding the stream has folded already.
  bool fold_crc = true;

  // The trie, entries laid out so that one step of a search touches one
  // cache line: see trie_entry.  The heads follow the entries in the same
  // block.
  trie_entry* entries;      // lzh_link_count entries
  trie_node* nodes;         // lzh_node_count entries
  uint16_t* bucket_heads;   // lzh_head_count entries
  uint16_t free_node = 0;

  // Empties the dictionary.
  void init();

  // Starts on a new input: init, then reads the first 8448 bytes into the
  // window from index 8192 (the rest of the window behind them reads as
  // zero), sets remaining, pos = 8192 and match_len = 0, and inserts
  // position 8192.
  void load_window(byte_source& from);

  // Moves pos on by one, sliding and refilling the window when due, removes
  // the position that leaves the dictionary and inserts the new one;
  // match_len and match_pos then describe the new position's match.
  void advance();

  // advance() count times over (none for count <= 0), with the finder's
  // state in registers in between.
  void advance_by(int count);

  // advance_by(count), storing the match of each new position in turn,
  // with the position's byte: see match_record.
  void advance_recording(int count, uint32_t* out);

  // Reads up to count bytes of the input into the window at index, folds
  // them into crc and returns how many were read; 0 once halted.
  int read_with_crc(int index, int count);

  // The trie operations behind advance, exposed for tests.
  void insert_string();
  void delete_string();

 private:
  // Moves the window on by 8192 bytes and refills it; returns the new pos.
  int slide_window();
  // advance_by's loop; each position's match goes to record.
  template <class Record>
  void advance_loop(int count, Record record);

  std::unique_ptr<uint8_t[]> window_;
  std::unique_ptr<uint16_t[]> links_;  // the entries, then the heads
  std::unique_ptr<trie_node[]> nodes_;
};
