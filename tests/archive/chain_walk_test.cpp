#include "archive/chain_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "support/temp_stream.h"

using qobtest::contents;
using qobtest::stream_with;

namespace {

// An archive-like file: entries at the given positions, each linking to the
// next position in links (0 = end of chain).
std::string chain(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t size) {
  std::string bytes(size, '\0');
  for (auto [at, next] : entries) {
    dir_entry e = end_of_chain_entry();
    e.next_entry_pos = next;
    e.extra_len = 10;
    uint8_t b[fmt::entry_buffer_size];
    unsigned n = encode_dir_entry(e, b);
    bytes.replace(at, n, reinterpret_cast<char*>(b), n);
  }
  return bytes;
}

struct walked {
  std::vector<uint32_t> positions;
  walk_step last;
};

// A walk through the stream, and one by position through the file's
// descriptor, which must go the same way.
walked walk_one(chain_walk& w) {
  dir_entry e;
  walked out{};
  // Bounded, so a walker that loops fails the test instead of hanging it.
  for (int i = 0; i < 100; ++i) {
    out.last = w.next(e);
    if (out.last != walk_step::entry) break;
    out.positions.push_back(w.pos());
  }
  // An ended walk stays ended.
  EXPECT_EQ(w.next(e), out.last);
  return out;
}

walked walk_all(const std::string& bytes, uint32_t first) {
  FILE* f = stream_with(bytes);
  chain_walk through_stream(f, first);
  walked out = walk_one(through_stream);
  chain_walk by_position(fileno(f), first);
  walked positioned = walk_one(by_position);
  EXPECT_EQ(positioned.positions, out.positions) << "by position";
  EXPECT_EQ(positioned.last, out.last) << "by position";
  std::fclose(f);
  return out;
}

}  // namespace

TEST(ChainWalk, VisitsEntriesInChainOrderUntilTheEnd) {
  walked w = walk_all(chain({{42, 400}, {400, 200}, {200, 600}, {600, 0}}, 700), 42);
  EXPECT_EQ(w.positions, (std::vector<uint32_t>{42, 400, 200}));
  EXPECT_EQ(w.last, walk_step::end);
}

TEST(ChainWalk, EmptyChainEndsAtOnce) {
  walked w = walk_all(chain({{42, 0}}, 100), 42);
  EXPECT_TRUE(w.positions.empty());
  EXPECT_EQ(w.last, walk_step::end);
}

TEST(ChainWalk, ChainThatLoopsBackEndsAsInvalid) {
  struct {
    const char* label;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    std::vector<uint32_t> visited;
  } cases[] = {
      {"to itself", {{42, 42}}, {42}},
      {"to the first", {{42, 200}, {200, 42}}, {42, 200}},
      {"to an earlier one", {{42, 200}, {200, 300}, {300, 400}, {400, 200}}, {42, 200, 300, 400}},
      {"backwards then back", {{400, 100}, {100, 300}, {300, 100}}, {400, 100, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    walked w = walk_all(chain(c.entries, 500), c.entries[0].first);
    EXPECT_EQ(w.positions, c.visited);
    EXPECT_EQ(w.last, walk_step::invalid);
  }
}

TEST(ChainWalk, UnreadableEntriesEndAsInvalid) {
  std::string bad_tag = chain({{42, 200}, {200, 0}}, 300);
  bad_tag[200] = 'X';
  struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"wrong tag", bad_tag},
      {"short read", chain({{42, 200}}, 240)},
      {"past the end", chain({{42, 5000}}, 300)},
      {"beyond 32 bits of seek", chain({{42, 0xFFFFFFF0u}}, 300)},
  };
  for (const auto& c : cases) {
    walked w = walk_all(c.bytes, 42);
    EXPECT_EQ(w.positions, (std::vector<uint32_t>{42})) << c.label;
    EXPECT_EQ(w.last, walk_step::invalid) << c.label;
  }
}

TEST(ChainWalk, RedirectedWalkKeepsItsGuard) {
  // Stored positions are 8 too low; the command moves each one up.
  std::string bytes = chain({{42, 192}, {200, 292}, {300, 34}}, 400);
  FILE* f = stream_with(bytes);
  for (bool by_position : {false, true}) {
    SCOPED_TRACE(by_position ? "by position" : "through the stream");
    chain_walk w = by_position ? chain_walk(fileno(f), 42) : chain_walk(f, 42);
    dir_entry e;
    std::vector<uint32_t> visited;
    walk_step step;
    for (int i = 0; i < 10 && (step = w.next(e)) == walk_step::entry; ++i) {
      visited.push_back(w.pos());
      w.redirect(e.next_entry_pos + 8);
    }
    EXPECT_EQ(visited, (std::vector<uint32_t>{42, 200, 300}));
    EXPECT_EQ(step, walk_step::invalid) << "34 + 8 leads back to the first entry";
    w.redirect(200);
    EXPECT_EQ(w.next(e), walk_step::invalid) << "an ended walk stays ended";
  }
  std::fclose(f);
}

TEST(ChainWalk, ByPositionReadsEntriesAcrossItsBlocks) {
  // Entries on both sides of the walk's 64 KiB blocks, one across the edge
  // of the first, one that runs backwards, and a last one whose record the
  // file ends inside of (only its short form is there).
  const uint32_t edge = 64 * 1024;
  const uint32_t size = 3 * edge;
  std::string bytes = chain({{42, edge - 30},
                             {edge - 30, 2 * edge + 7},
                             {2 * edge + 7, 100},
                             {100, size - 60},
                             {size - 60, 0}},
                            size);
  walked w = walk_all(bytes, 42);
  EXPECT_EQ(w.positions, (std::vector<uint32_t>{42, edge - 30, 2 * edge + 7, 100}));
  EXPECT_EQ(w.last, walk_step::end);
  // A record cut below its short form, at the end of the file.
  bytes.resize(size - 20);
  w = walk_all(bytes, 42);
  EXPECT_EQ(w.last, walk_step::invalid);
  EXPECT_EQ(w.positions.size(), 4u);
}

TEST(ChainWalk, ALoopEndsTheWalkAsAnInvalidEntry) {
  std::string bytes = chain({{42, 200}, {200, 42}}, 300);
  FILE* f = stream_with(bytes);
  chain_walk w(f, 42);
  dir_entry e;
  EXPECT_EQ(w.next(e), walk_step::entry);
  EXPECT_EQ(w.next(e), walk_step::entry);
  // The command reports it, and ends the run or goes on as it must.
  EXPECT_EQ(w.next(e), walk_step::invalid);
  EXPECT_STREQ(invalid_entry_text, "Directory entry in archive is invalid.\n");
  std::fclose(f);
}
