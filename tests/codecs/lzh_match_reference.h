// The match finder written plainly, as the reference the fast one must
// agree with at every position: one array per field, the hash bucket
// q + 16 c + 16384 for every parent (roots too), a deletion that finds a
// node's last child by hash lookup, and its own window filled from a string.
// Which match a trie reports does not depend on any of that, so the two
// must report the same (match_len, match_pos) whenever they are driven the
// same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/lzh_match.h"

namespace qobtest {

// Keeps a trie of the strings starting at recent window positions and finds a longest match for
// each new one on the way down. The constructor loads the window and inserts the first position;
// each advance() then slides the window if needed, removes the leaf whose slot pos takes over, and
// inserts pos. Numbers below dict are inner nodes and 0 means none. From dict up, an index means a
// leaf in parent_, prev_ and next_, but a root in level_, count_ and position_.
class reference_finder {
 public:
  // As match_finder::load_window.
  explicit reference_finder(std::string input) : input_(std::move(input)), text_(lzh_window_size, 0) {
    for (int i = dict; i < dict + lzh_root_count; ++i) level_[i] = 1;
    free_ = 1;
    // Links nodes 1 to dict - 1 into the free list; the last keeps a next_ of 0, which ends it.
    for (int i = 1; i < dict - 1; ++i) next_[i] = static_cast<uint16_t>(i + 1);
    remaining = read(dict, dict + lzh_max_match);
    pos = dict;
    insert();
  }

  // As advance.
  void advance() {
    --remaining;
    if (++pos == 2 * dict) {
      std::memmove(text_.data(), text_.data() + dict, dict + lzh_max_match);
      int n = read(dict + lzh_max_match, dict);
      std::fill(text_.begin() + dict + lzh_max_match + n, text_.end(), 0);
      remaining += n;
      pos = dict;
    }
    // Leaf pos still stands for the string dict bytes back, so it must go before insert() reuses
    // the number.
    remove();
    insert();
  }

  int pos = 0;
  int remaining = 0;
  // Input as well as result: from 4 up, the next insert() starts from it, so a caller that lowers
  // it changes that search.
  int match_len = 0;
  int match_pos = 0;

 private:
  static constexpr int dict = lzh_dict_size;
  static constexpr uint16_t mark = 0x8000;

  int read(int index, int count) {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(count), input_.size() - taken_));
    std::memcpy(text_.data() + index, input_.data() + taken_, static_cast<size_t>(n));
    taken_ += static_cast<size_t>(n);
    return n;
  }

  // Different pairs can share a bucket, such as (17, 0) and (1, 1), so a chain must be searched by
  // parent.
  static int bucket(int q, int c) { return q + 16 * c + 2 * dict; }

  int find_child(int q, int c) {
    int r = next_[bucket(q, c)];
    // Entry 0 ends each chain; giving it parent q stops the loop there and returns 0 when no child
    // exists.
    parent_[0] = static_cast<uint16_t>(q);
    while (parent_[r] != q) r = next_[r];
    return r;
  }

  void add_child(int q, int c, int r) {
    int h = bucket(q, c);
    int t = next_[h];
    next_[h] = static_cast<uint16_t>(r);
    next_[r] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint16_t>(r);
    prev_[r] = static_cast<uint16_t>(h);
    parent_[r] = static_cast<uint16_t>(q);
    ++count_[q];
  }

  // Puts a fresh node in old's place in its chain, then hangs old and pos below it under their
  // first differing bytes.
  void split(int old) {
    int fresh = free_;
    free_ = next_[fresh];
    count_[fresh] = 0;
    int t = prev_[old];
    prev_[fresh] = static_cast<uint16_t>(t);
    next_[t] = static_cast<uint16_t>(fresh);
    t = next_[old];
    next_[fresh] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint16_t>(fresh);
    parent_[fresh] = parent_[old];
    level_[fresh] = static_cast<uint8_t>(match_len);
    position_[fresh] = static_cast<uint16_t>(pos);
    add_child(fresh, text_[match_pos + match_len], old);
    add_child(fresh, text_[pos + match_len], pos);
  }

  void insert() {
    int q;
    int r;
    if (match_len >= 4) {
      --match_len;
      // The string at pos shares all but the first byte of the previous match, so the search can
      // start at that match's next leaf. A leaf replaced by a full-length repeat has parent 0 and
      // links to its successor.
      r = (match_pos + 1) | dict;
      while (parent_[r] == 0) r = next_[r];
      q = parent_[r];
      while (level_[q] >= match_len) {
        r = q;
        q = parent_[q];
      }
      // Marked nodes take pos and lose the mark; the first unmarked inner node takes both, leaving
      // those above it stale until remove() carries the mark up.
      int t = q;
      while (position_[t] & mark) {
        position_[t] = static_cast<uint16_t>(pos);
        t = parent_[t];
      }
      if (t < dict) position_[t] = static_cast<uint16_t>(pos | mark);
    } else {
      q = dict + text_[pos];
      int c = text_[pos + 1];
      r = find_child(q, c);
      if (r == 0) {
        add_child(q, c, pos);
        match_len = 1;
        return;
      }
      match_len = 2;
    }
    for (;;) {
      int j;
      if (r >= dict) {
        j = lzh_max_match;
        match_pos = r;
      } else {
        j = level_[r];
        match_pos = position_[r] & ~mark;
      }
      // A number at or above pos dates from before the slide: with dict 8192 and pos 8200, leaf
      // 9000 is window index 808.
      if (match_pos >= pos) match_pos -= dict;
      while (match_len < j) {
        if (text_[pos + match_len] != text_[match_pos + match_len]) {
          split(r);
          return;
        }
        ++match_len;
      }
      if (match_len >= lzh_max_match) break;
      position_[r] = static_cast<uint16_t>(pos);
      q = r;
      int c = text_[pos + match_len];
      r = find_child(q, c);
      if (r == 0) {
        add_child(q, c, pos);
        return;
      }
      ++match_len;
    }
    int t = prev_[r];
    prev_[pos] = static_cast<uint16_t>(t);
    next_[t] = static_cast<uint16_t>(pos);
    t = next_[r];
    next_[pos] = static_cast<uint16_t>(t);
    prev_[t] = static_cast<uint16_t>(pos);
    parent_[pos] = static_cast<uint16_t>(q);
    parent_[r] = 0;
    next_[r] = static_cast<uint16_t>(pos);
  }

  void remove() {
    if (parent_[pos] == 0) return;
    int r = prev_[pos];
    int s = next_[pos];
    next_[r] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint16_t>(r);
    r = parent_[pos];
    parent_[pos] = 0;
    if (r >= dict) return;
    // With 256 children the 8-bit count has wrapped to 0, and the decrement gives 255, so the node
    // stays.
    if (--count_[r] > 1) return;
    int t = position_[r] & ~mark;
    if (t >= pos) t -= dict;
    s = t;
    int q = parent_[r];
    int u = position_[q];
    while (u & mark) {
      u &= ~mark;
      if (u >= pos) u -= dict;
      if (u > s) s = u;
      position_[q] = static_cast<uint16_t>(s | dict);
      q = parent_[q];
      u = position_[q];
    }
    if (q < dict) {
      if (u >= pos) u -= dict;
      if (u > s) s = u;
      position_[q] = static_cast<uint16_t>(s | dict | mark);
    }
    s = find_child(r, text_[t + level_[r]]);
    // r's position lies below its remaining child, never below the leaf
    // just removed: the search cannot come back empty.
    if (s == 0) throw std::logic_error("node without its last child");
    // The child leaves its own chain before r's links are read: both may sit in one chain as
    // neighbours, and r's links would then still name the child.
    t = prev_[s];
    u = next_[s];
    next_[t] = static_cast<uint16_t>(u);
    prev_[u] = static_cast<uint16_t>(t);
    t = prev_[r];
    next_[t] = static_cast<uint16_t>(s);
    prev_[s] = static_cast<uint16_t>(t);
    t = next_[r];
    prev_[t] = static_cast<uint16_t>(s);
    next_[s] = static_cast<uint16_t>(t);
    parent_[s] = parent_[r];
    parent_[r] = 0;
    next_[r] = static_cast<uint16_t>(free_);
    free_ = r;
  }

  std::string input_;
  size_t taken_ = 0;
  std::vector<uint8_t> text_;
  uint8_t level_[dict + lzh_root_count] = {};
  uint8_t count_[dict + lzh_root_count] = {};
  uint16_t position_[dict + lzh_root_count] = {};
  uint16_t parent_[2 * dict] = {};
  uint16_t prev_[2 * dict] = {};
  // Links of nodes and leaves come first, bucket heads from 2 * dict; the size covers the largest
  // q and c.
  uint16_t next_[2 * dict + 16 * 255 + dict + lzh_root_count] = {};
  int free_ = 0;
};

}  // namespace qobtest
