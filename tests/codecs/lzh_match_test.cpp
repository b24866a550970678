// The match finder: what it reports for each position, checked against a
// brute-force search of the window and against the plain finder, and the
// trie's bookkeeping.

#include "codecs/lzh_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "codecs/lzh_match_reference.h"
#include "support/datagen.h"

namespace {

constexpr int first_pos = lzh_dict_size;

class MatchFinder : public testing::Test {
 protected:
  void load(const std::string& bytes) {
    input_ = bytes;
    source_ = std::make_unique<memory_source>(input_.data(), input_.size());
    match_finder.load_window(*source_);
  }
  std::string input_;
  std::unique_ptr<memory_source> source_;
  ::match_finder match_finder;
};

// The longest match for pos among the earlier positions still in the
// dictionary (at most 8191 back, none before the first), up to 256 bytes,
// comparing window bytes as the finder does.
int longest_match(const match_finder& mf, int pos, int positions_seen) {
  const uint8_t* text = mf.text_window;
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
    match_finder.advance();
    ++seen;
    if (match_finder.pos < before) ++slides;
    const int pos = match_finder.pos;
    const int len = match_finder.match_len;
    // Without a two-byte match the finder only reports 1.
    ASSERT_EQ(len, std::max(1, longest_match(match_finder, pos, seen))) << "step " << step;
    if (len >= 2) {
      const int mp = match_finder.match_pos;
      ASSERT_LT(mp, pos);
      ASSERT_GE(mp, pos - (lzh_dict_size - 1));
      ASSERT_EQ(std::memcmp(match_finder.text_window + mp, match_finder.text_window + pos, static_cast<size_t>(len)), 0)
          << "step " << step;
    }
  }
  EXPECT_GE(slides, 2);
  EXPECT_EQ(match_finder.crc.value(), crc16_of(0, input.data(), input.size()));
}

// Every internal node in the trie holds the XOR of its children's numbers
// (deletion takes a node's last child from it), checked against the parent
// links of all nodes and leaves while the window slides.
TEST_F(MatchFinder, NodesKnowTheXorOfTheirChildren) {
  const std::string input = words_and_noise(30000, 2);
  load(input);
  for (size_t step = 1; step < input.size(); ++step) {
    match_finder.advance();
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

// One step of a finder: where it stands and the match it reports (without
// one, match_pos is left over from before and means nothing).
struct step {
  int pos;
  int len;
  int match_pos;
  bool operator==(const step&) const = default;
};

template <class Finder>
step step_of(const Finder& f) {
  return {f.pos, f.match_len, f.match_len >= 2 ? f.match_pos : -1};
}

// A finder, seen through the same names as the reference's.
struct fast_finder {
  ::match_finder& f;
  int& pos = f.pos;
  int& remaining = f.remaining;
  int& match_len = f.match_len;
  int& match_pos = f.match_pos;
  void advance() { f.advance(); }
};

// Drives a loaded finder as the encoder does and records every step: the
// match is lowered to the bytes left after each position the parser looks
// at, not within a match it passes over (the next search starts from the
// lowered value, so both drives must lower it alike).
template <class Finder>
std::vector<step> parse(Finder& f) {
  std::vector<step> steps;
  auto look = [&] {
    steps.push_back(step_of(f));
    f.match_len = std::min(f.match_len, f.remaining);
  };
  look();
  while (f.remaining > 0) {
    int last_len = f.match_len;
    f.advance();
    look();
    if (f.match_len > last_len || last_len < 3) continue;
    for (int i = 1; i < last_len; ++i) {
      f.advance();
      steps.push_back(step_of(f));
    }
    f.match_len = std::min(f.match_len, f.remaining);
  }
  return steps;
}

// Inputs that steer the finder every way it can go: long runs, periods
// around the window's and the match's sizes, random and small alphabets,
// text, a real binary, data that changes character, and lengths at the
// window's edges, where the match is lowered to the bytes left.
std::vector<std::pair<std::string, std::string>> finder_cases() {
  std::vector<std::pair<std::string, std::string>> cases;
  cases.emplace_back("zeros", std::string(40000, '\0'));
  std::string runs;
  for (int i = 0; runs.size() < 60000; ++i) runs += std::string(static_cast<size_t>(1 + i * 53 % 700), "ab\0\xff"[i % 4]);
  cases.emplace_back("runs", runs);
  for (size_t period : {2, 3, 7, 64, 255, 256, 257, 1000, 4096, 8191, 8192, 8193}) {
    std::string unit = qobtest::letters(period, period, 256);
    std::string s;
    while (s.size() < 2 * lzh_dict_size + 3 * period + 5000) s += unit;
    for (size_t i = 4999; i < s.size(); i += 6007) s[i] ^= 1;  // a slip now and then
    cases.emplace_back("period " + std::to_string(period), s);
  }
  cases.emplace_back("random", qobtest::letters(40000, 7, 256));
  cases.emplace_back("two letters", qobtest::letters(40000, 8, 2));
  cases.emplace_back("four letters", qobtest::letters(40000, 9, 4));
  cases.emplace_back("words", qobtest::word_text(100000, 10));
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string binary(std::istreambuf_iterator<char>(self), {});
  binary.resize(std::min<size_t>(binary.size(), 200000));
  cases.emplace_back("this program", binary);
  cases.emplace_back("changing", qobtest::word_text(20000, 11) + std::string(9000, '\0') +
                                     qobtest::letters(10000, 12, 256) + qobtest::word_text(20000, 13));
  for (size_t n : {0, 1, 2, 3, 4, 255, 256, 257, 8191, 8192, 8193, 8447, 8448, 8449, 16383, 16384, 16385,
                   16639, 16640, 16641, 24576, 24577}) {
    cases.emplace_back("words " + std::to_string(n), qobtest::word_text(n, 20 + n));
    cases.emplace_back("zeros " + std::to_string(n), std::string(n, '\0'));
  }
  return cases;
}

// The fast finder reports what the plain one does, step for step: the same
// length and the same one of several equally long matches, which the
// encoder's bytes depend on.
TEST_F(MatchFinder, AgreesWithThePlainFinderAtEveryPosition) {
  for (const auto& [name, input] : finder_cases()) {
    load(input);
    fast_finder fast{match_finder};
    const std::vector<step> got = parse(fast);
    auto plain = std::make_unique<qobtest::reference_finder>(input);
    const std::vector<step> want = parse(*plain);
    ASSERT_EQ(got.size(), want.size()) << name;
    auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
    ASSERT_TRUE(g == got.end()) << name << ", step " << (g - got.begin()) << ": (" << g->len << ", "
                                << g->match_pos << ") at " << g->pos << ", want (" << w->len << ", "
                                << w->match_pos << ")";
  }
}

// Every child of a root sits in the root table under its first two bytes,
// and the table holds nothing else, while the window slides over text and
// over binary data.
TEST_F(MatchFinder, RootChildrenSitInTheRootTable) {
  for (const std::string& input : {words_and_noise(30000, 3), qobtest::letters(30000, 4, 256)}) {
    load(input);
    for (size_t step = 1; step < input.size(); ++step) {
      match_finder.advance();
      if (step % 211 != 0) continue;
      const auto& mf = match_finder;
      std::vector<bool> free(lzh_dict_size, false);
      for (int q = mf.free_node; q != 0; q = mf.entries[q].chain_next) free[q] = true;
      // The window index of a leaf number, counted from the current pos.
      auto index = [&](int leaf) { return leaf > mf.pos ? leaf - lzh_dict_size : leaf; };
      std::vector<uint16_t> want(lzh_root_count * 256, 0);
      for (int x = 1; x < lzh_link_count; ++x) {
        int parent = mf.entries[x].node_parent;
        if (parent < lzh_dict_size || (x < lzh_dict_size && free[x])) continue;
        int at = index(x < lzh_dict_size ? mf.entries[x].node_position & ~lzh_stale_mark : x);
        ASSERT_EQ(mf.text_window[at], parent - lzh_dict_size) << "child " << x << " step " << step;
        want[(parent - lzh_dict_size) * 256 + mf.text_window[at + 1]] = static_cast<uint16_t>(x);
      }
      const uint16_t* table = mf.bucket_heads + lzh_root_table;
      ASSERT_TRUE(std::equal(want.begin(), want.end(), table)) << "step " << step;
    }
  }
}

// A string repeated in full (256 bytes or more) replaces the older leaf,
// whose chain_next then leads to its replacement.
TEST_F(MatchFinder, FullLengthRepeatReplacesTheOlderLeaf) {
  load(std::string(600, 'x'));
  match_finder.advance();
  EXPECT_EQ(match_finder.match_len, lzh_max_match);
  EXPECT_EQ(match_finder.match_pos, first_pos);
  EXPECT_EQ(match_finder.entries[first_pos].node_parent, 0);
  EXPECT_EQ(match_finder.entries[first_pos].chain_next, first_pos + 1);
  EXPECT_EQ(match_finder.entries[first_pos + 1].node_parent, lzh_dict_size + 'x');
}

}  // namespace
