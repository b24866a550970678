// The match finder: what it reports for each position, checked against a
// brute-force search of the window, and the trie's bookkeeping.

#include "codecs/lzh_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc16.h"
#include "core/shared_buffer.h"

namespace {

constexpr int first_pos = lzh_dict_size;

class MatchFinder : public testing::Test {
 protected:
  void load(const std::string& bytes) {
    allocate_io_buffer();
    input_ = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), input_);
    std::rewind(input_);
    running_crc = 0;
    init_match_finder();
    load_window(input_);
  }
  ~MatchFinder() override {
    if (input_) std::fclose(input_);
  }
  FILE* input_ = nullptr;
};

// The longest match for pos among the earlier positions still in the
// dictionary (at most 8191 back, none before the first), up to 256 bytes,
// comparing window bytes as the finder does.
int longest_match(int pos, int positions_seen) {
  const uint8_t* text = match_finder.text_window;
  int oldest = pos - std::min(lzh_dict_size - 1, positions_seen);
  int best = 0;
  for (int x = oldest; x < pos; ++x) {
    int n = 0;
    while (n < lzh_max_match && text[x + n] == text[pos + n]) ++n;
    best = std::max(best, n);
  }
  return best;
}

std::string words_and_noise(size_t n, unsigned seed) {
  static const char* words[] = {"compress", "the ", "window ", "match", "tree ", "node", "leaf ",
                                "slide", "\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 7 == 0) {
      s.push_back(static_cast<char>(rng()));
    } else if (rng() % 50 == 0 && s.size() > 600) {
      s += s.substr(s.size() - 300 - rng() % 300, 290);  // a long repeat
    } else {
      s += words[rng() % 10];
    }
  }
  s.resize(n);
  return s;
}

TEST_F(MatchFinder, FirstPositionMatchesOneByte) {
  load("aaaa");
  EXPECT_EQ(match_finder.pos, first_pos);
  EXPECT_EQ(match_finder.remaining, 4);
  EXPECT_EQ(match_finder.match_len, 1);
}

// Every position of an input that slides the window several times: the
// reported match is real (the window bytes agree), lies within the
// dictionary, and is as long as any match there.
TEST_F(MatchFinder, ReportsALongestMatchWithinTheDictionary) {
  const std::string input = words_and_noise(20000, 1);
  load(input);
  int seen = 0;
  int slides = 0;
  for (size_t step = 1; step < input.size(); ++step) {
    int before = match_finder.pos;
    advance();
    ++seen;
    if (match_finder.pos < before) ++slides;
    const int pos = match_finder.pos;
    const int len = match_finder.match_len;
    // Without a two-byte match the finder only reports 1.
    ASSERT_EQ(len, std::max(1, longest_match(pos, seen))) << "step " << step;
    if (len >= 2) {
      const int mp = match_finder.match_pos;
      ASSERT_LT(mp, pos);
      ASSERT_GE(mp, pos - (lzh_dict_size - 1));
      ASSERT_EQ(std::memcmp(match_finder.text_window + mp, match_finder.text_window + pos, static_cast<size_t>(len)), 0)
          << "step " << step;
    }
  }
  EXPECT_GE(slides, 2);
  EXPECT_EQ(running_crc, crc16(0, input.data(), input.size()));
}

// Every internal node in the trie holds the XOR of its children's numbers
// (deletion takes a node's last child from it), checked against the parent
// links of all nodes and leaves while the window slides.
TEST_F(MatchFinder, NodesKnowTheXorOfTheirChildren) {
  const std::string input = words_and_noise(30000, 2);
  load(input);
  for (size_t step = 1; step < input.size(); ++step) {
    advance();
    if (step % 101 != 0) continue;
    // Free nodes may keep the parent links of an earlier file's trie.
    std::vector<bool> free(lzh_dict_size, false);
    for (int q = match_finder.free_node; q != 0; q = match_finder.entries[q].chain_next) free[q] = true;
    std::vector<uint16_t> xor_of(lzh_dict_size, 0);
    std::vector<int> count(lzh_dict_size, 0);
    for (int i = 1; i < lzh_link_count; ++i) {
      int parent = match_finder.entries[i].node_parent;
      if (i < lzh_dict_size && free[i]) continue;
      if (parent != 0 && parent < lzh_dict_size) {
        xor_of[parent] = static_cast<uint16_t>(xor_of[parent] ^ i);
        ++count[parent];
      }
    }
    for (int q = 1; q < lzh_dict_size; ++q) {
      if (count[q] == 0) continue;
      ASSERT_GE(count[q], 2) << "node " << q << " step " << step;
      ASSERT_EQ(match_finder.nodes[q].child_xor, xor_of[q]) << "node " << q << " step " << step;
    }
  }
}

// A string repeated in full (256 bytes or more) replaces the older leaf,
// whose chain_next then leads to its replacement.
TEST_F(MatchFinder, FullLengthRepeatReplacesTheOlderLeaf) {
  load(std::string(600, 'x'));
  advance();
  EXPECT_EQ(match_finder.match_len, lzh_max_match);
  EXPECT_EQ(match_finder.match_pos, first_pos);
  EXPECT_EQ(match_finder.entries[first_pos].node_parent, 0);
  EXPECT_EQ(match_finder.entries[first_pos].chain_next, first_pos + 1);
  EXPECT_EQ(match_finder.entries[first_pos + 1].node_parent, lzh_dict_size + 'x');
}

}  // namespace
