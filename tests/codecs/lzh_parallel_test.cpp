// The match finder run ahead in chunks: every position's match equals the
// single finder's (the checker), on inputs made to defeat the guess, and the
// encoder's bytes with threads equal its bytes with one.

#include "codecs/lzh_parallel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_encode.h"
#include "host/console.h"
#include "support/ahead_input.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "support/failing_streams.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes corpus(const char* dir, size_t limit, bool (*want)(const fs::path&)) {
  return of(qobtest::corpus(dir, limit, want));
}

bool header(const fs::path& p) { return qobtest::is_header(p); }
bool library(const fs::path& p) { return qobtest::is_shared_library(p); }

bytes random_bytes(size_t n, uint64_t seed) {
  qobtest::xorshift rng{seed};
  bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

bytes repeating(size_t n, size_t period, uint64_t seed) {
  bytes unit = random_bytes(period, seed);
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = unit[i % period];
  return b;
}

// Runs of one byte, of lengths from 1 to a few thousand.
bytes long_runs(size_t n, uint64_t seed) {
  qobtest::xorshift rng{seed};
  bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4));
  b.resize(n);
  return b;
}

// Text, then random bytes, then a repeating pattern, then zeros, changing
// at every chunk's edge (and a few bytes on either side of it).
bytes changing_at_edges(size_t n, size_t chunk, uint64_t seed) {
  bytes b;
  qobtest::xorshift rng{seed};
  for (int piece = 0; b.size() < n; ++piece) {
    size_t len = chunk + (rng() % 64) - 32;
    bytes part;
    switch (piece % 4) {
      case 0: part = of(qobtest::word_text(len, rng())); break;
      case 1: part = random_bytes(len, rng()); break;
      case 2: part = repeating(len, 1000, rng()); break;
      default: part.assign(len, 0); break;
    }
    b.insert(b.end(), part.begin(), part.end());
  }
  b.resize(n);
  return b;
}

// Small chunks, so that a few hundred KiB make many of them.
lzh_speculation small_chunks(unsigned workers, int warmup) {
  lzh_speculation g;
  g.chunk = 32768;
  g.warmup_windows = warmup;
  g.overrun = 8192;
  g.dense_span = 16384;
  g.dense_step = 2048;
  g.sparse_step = 8192;
  g.threshold = 16384;
  g.workers = workers;
  return g;
}

struct named_input {
  const char* name;
  bytes data;
};

std::vector<named_input> small_inputs() {
  return {
      {"text", of(qobtest::word_text(600000, 1))},
      {"headers", corpus("/usr/include", 600000, header)},
      {"libraries", corpus("/usr/lib", 600000, library)},
      {"random", random_bytes(300000, 2)},
      {"zeros", bytes(300000, 0)},
      {"period 1000", repeating(400000, 1000, 3)},
      {"period 7", repeating(300000, 7, 4)},
      {"long runs", long_runs(400000, 5)},
      {"changing at edges", changing_at_edges(500000, 32768, 6)},
      {"two letters", of(qobtest::letters(300000, 7, 2))},
  };
}

// The checker on every kind of input, with small chunks and a short
// warm-up so that many chunks are not proved at once and are redone.
TEST(SpeculativeMatches, EveryPositionMatchesTheSingleFinder) {
  lzh_speculation_stats all;
  for (int warmup : {1, 3}) {
    for (const named_input& in : small_inputs()) {
      if (in.data.size() < 100000) continue;  // a corpus missing here
      speculation_check c = check_speculation(in.data, small_chunks(3, warmup));
      EXPECT_EQ(c.first_difference, -1) << in.name << " warm-up " << warmup;
      EXPECT_EQ(c.compared, static_cast<int64_t>(in.data.size()) - 256) << in.name;
      EXPECT_GT(c.stats.chunks, 8) << in.name;
      all.chunks += c.stats.chunks;
      all.taken += c.stats.taken;
      all.redone += c.stats.redone;
      all.positions += c.stats.positions;
    }
  }
  // Both ways on were taken, and mostly the records.
  EXPECT_GT(all.redone, all.positions / 10);
  EXPECT_GT(all.taken, all.chunks / 2);
  EXPECT_LT(all.redone, all.positions / 2);
}

struct encoded {
  codec_status status;
  uint16_t crc;
  bytes packed;
  lzh_speculation_stats stats;
};

// A source that cannot tell its size, as a pipe: the encoder reads up to
// the threshold before it chooses.
class unsized_source final : public byte_source {
 public:
  explicit unsized_source(const bytes& data) : inner_(data.data(), data.size()) {}
  size_t read(void* buffer, size_t count) override { return inner_.read(buffer, count); }

 private:
  memory_source inner_;
};

// A source that promises more than it holds, as a file cut short while
// read: the encoder takes the promise at its word and starts the run ahead.
class overstated_source final : public byte_source {
 public:
  explicit overstated_source(const bytes& data) : inner_(data.data(), data.size()) {}
  size_t read(void* buffer, size_t count) override { return inner_.read(buffer, count); }
  int64_t size_hint() const override { return int64_t{1} << 30; }

 private:
  memory_source inner_;
};

encoded encode(const bytes& input, unsigned threads, const lzh_speculation& g, bool sized = true) {
  lzh_encoder encoder(threads);
  encoder.set_speculation(g);
  memory_source known(input.data(), input.size());
  unsized_source unknown(input);
  memory_sink out;
  codec_result r = encoder.encode(sized ? static_cast<byte_source&>(known) : unknown, out);
  return {r.status, r.crc, out.bytes(), encoder.last_speculation()};
}

// The stream written with threads is the stream written with one, with the
// same CRC, around the threshold and the window's size too.
TEST(SpeculativeMatches, EncoderWritesTheBytesOfOneThread) {
  std::vector<named_input> inputs = small_inputs();
  const bytes text = of(qobtest::word_text(200000, 9));
  for (size_t size : {16384, 16385, 16384 + 8192, 16384 + 8448, 16384 + 8449, 65536 + 256,
                      65536 + 257, 65536 + 258, 98304}) {
    inputs.push_back({"sized text", bytes(text.begin(), text.begin() + static_cast<long>(size))});
  }
  for (const named_input& in : inputs) {
    const lzh_speculation g = small_chunks(4, 2);
    encoded one = encode(in.data, 1, g);
    ASSERT_EQ(one.status, codec_status::ok);
    EXPECT_EQ(one.stats.chunks, 0);
    for (bool sized : {true, false}) {
      SCOPED_TRACE(testing::Message() << in.name << " " << in.data.size() << (sized ? " sized" : ""));
      encoded many = encode(in.data, 4, g, sized);
      EXPECT_EQ(many.status, codec_status::ok);
      EXPECT_EQ(many.crc, one.crc);
      EXPECT_TRUE(many.packed == one.packed);
      EXPECT_EQ(many.stats.chunks > 0, in.data.size() > 16384);
    }
  }
}

// A source that ends long before its size hint said still gives the bytes
// of one thread, on either side of the least input the run ahead takes.
TEST(SpeculativeMatches, AnInputShorterThanPromisedWritesTheBytesOfOneThread) {
  const bytes text = of(qobtest::word_text(1 << 20, 10));
  const lzh_speculation g;  // the encoder's own: a threshold far above these sizes
  for (size_t size : {size_t{300}, size_t{lzh_window_size}, size_t{lzh_window_size} + 1, size_t{200000},
                      text.size()}) {
    SCOPED_TRACE(size);
    const bytes input(text.begin(), text.begin() + static_cast<long>(size));
    const encoded one = encode(input, 1, g);
    lzh_encoder encoder(4);
    encoder.set_speculation(g);
    overstated_source in(input);
    memory_sink out;
    const codec_result r = encoder.encode(in, out);
    EXPECT_EQ(r.status, codec_status::ok);
    EXPECT_EQ(r.crc, one.crc);
    EXPECT_TRUE(out.bytes() == one.packed);
    EXPECT_EQ(encoder.last_speculation().chunks > 0, size > size_t{lzh_window_size});
  }
}

// With the geometry the encoder uses, on real text and binaries and a mix.
TEST(SpeculativeMatches, DefaultGeometryOnCorporaWritesTheBytesOfOneThread) {
  lzh_speculation g;
  g.threshold = 1 << 20;
  const bytes text = corpus("/usr/include", 5 << 20, header);
  const bytes binary = corpus("/usr/lib", 5 << 20, library);
  bytes mix;
  const bytes& mixed = mix;
  for (size_t at = 0; at < std::min(text.size(), binary.size()); at += 300000) {
    const size_t n = std::min<size_t>(300000, std::min(text.size(), binary.size()) - at);
    mix.insert(mix.end(), text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + n));
    mix.insert(mix.end(), binary.begin() + static_cast<long>(at), binary.begin() + static_cast<long>(at + n));
  }
  for (const bytes* in : {&text, &binary, &mixed}) {
    if (in->size() < (2u << 20)) continue;  // a corpus missing here
    encoded one = encode(*in, 1, g);
    encoded many = encode(*in, 6, g);
    EXPECT_EQ(many.status, codec_status::ok);
    EXPECT_TRUE(many.packed == one.packed) << in->size();
    EXPECT_GT(many.stats.taken, 1);
  }
}

// The fuzz target's seeds and the inputs it found that redo the most.
TEST(SpeculativeMatches, FuzzSeedCorpusReplays) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(QOB_SOURCE_DIR) / "fuzz/corpus/lzh_ahead_fuzz")) {
    std::ifstream f(entry.path(), std::ios::binary);
    const bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    qobtest::ahead_case c;
    ASSERT_TRUE(qobtest::ahead_case_from(data.data(), data.size(), c)) << entry.path();
    EXPECT_EQ(check_speculation(c.input, c.geometry).first_difference, -1) << entry.path();
    EXPECT_TRUE(encode(c.input, 2, c.geometry).packed == encode(c.input, 1, c.geometry).packed)
        << entry.path();
    ++files;
  }
  EXPECT_GT(files, 2);
}


// Slabs go only once the input has ended and none of their pieces is held;
// what is held still reads back whole.
TEST(InputStore, GivesUpSlabsOnlyPastTheEndAndUnheld) {
  const bytes input = random_bytes((7 << 20) + 1000, 5);  // slabs of 2 MiB: 4
  {
    memory_source in(input);
    input_store store(in);
    store.fill_to(6 << 20);
    store.drop_before(5 << 20);
    EXPECT_TRUE(store.take_unused_slabs().empty());  // its pieces may be cut again
  }
  memory_source in(input);
  input_store store(in);
  store.fill_to(8 << 20);
  ASSERT_TRUE(store.ended());
  EXPECT_TRUE(store.take_unused_slabs().empty());
  store.drop_before(5 << 20);
  EXPECT_EQ(store.take_unused_slabs().size(), 2u);  // [0, 4 MiB); 4-6 MiB is held
  EXPECT_TRUE(store.take_unused_slabs().empty());
  bytes back(input.size() - (5 << 20));
  store.copy(5 << 20, store.size(), back.data());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin() + (5 << 20)));
  store.drop_before(7 << 20);
  EXPECT_EQ(store.take_unused_slabs().size(), 1u);
  back.resize(1000);
  store.copy(7 << 20, store.size(), back.data());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin() + (7 << 20)));
}

// A full output or a failed read ends the stream as with one thread, and
// the encoder then codes the next stream whole.
TEST(SpeculativeMatches, FailuresEndTheStreamAndTheNextIsWhole) {
  const bytes input = changing_at_edges(400000, 32768, 11);
  const lzh_speculation g = small_chunks(3, 1);
  lzh_encoder encoder(3);
  encoder.set_speculation(g);
  for (size_t room : {size_t{0}, size_t{1000}, size_t{20000}}) {
    memory_source in(input.data(), input.size());
    qobtest::limited_sink out(room);
    EXPECT_EQ(encoder.encode(in, out).status, codec_status::write_error) << room;
  }
  for (size_t good : {size_t{20000}, size_t{100000}, size_t{399000}}) {
    for (int64_t size : {int64_t{-1}, static_cast<int64_t>(input.size())}) {
      qobtest::failing_source in(input.data(), good, size);
      memory_sink out;
      EXPECT_EQ(encoder.encode(in, out).status, codec_status::read_error) << good << " " << size;
    }
  }
  memory_source in(input.data(), input.size());
  memory_sink out;
  EXPECT_EQ(encoder.encode(in, out).status, codec_status::ok);
  EXPECT_TRUE(out.bytes() == encode(input, 1, g).packed);
}

// A source that delivers a break to the process once it has given a set
// number of bytes, as a terminal does; sized, it says how many it holds,
// and is read on a thread of its own.
class breaking_source final : public byte_source {
 public:
  breaking_source(const bytes& data, size_t at, bool sized) : data_(data), at_break_(at), sized_(sized) {}
  size_t read(void* buffer, size_t count) override {
    const size_t n = std::min(count, data_.size() - at_);
    std::copy_n(data_.begin() + static_cast<long>(at_), n, static_cast<uint8_t*>(buffer));
    if (at_ < at_break_ && at_ + n >= at_break_) kill(getpid(), SIGINT);
    at_ += n;
    return n;
  }
  int64_t size_hint() const override { return sized_ ? static_cast<int64_t>(data_.size() - at_) : -1; }

 private:
  const bytes& data_;
  size_t at_break_;
  bool sized_;
  size_t at_ = 0;
};

// A break ends the stream as interrupted, wherever the parse stands; the
// workers do not see it, and the next stream is whole.
TEST(SpeculativeMatches, ABreakEndsTheStreamAsInterrupted) {
  install_break_handler();
  const bytes input = changing_at_edges(400000, 32768, 12);
  const lzh_speculation g = small_chunks(3, 1);
  lzh_encoder encoder(3);
  encoder.set_speculation(g);
  for (size_t at : {size_t{100}, size_t{100000}, size_t{390000}}) {
    for (bool sized : {false, true}) {
      // Read on another thread, a break reaches the coding thread a moment
      // later: one this near the end may come once the stream is written.
      if (sized && at > 300000) continue;
      clear_break();
      breaking_source in(input, at, sized);
      memory_sink out;
      EXPECT_EQ(encoder.encode(in, out).status, codec_status::interrupted) << at << " " << sized;
    }
  }
  clear_break();
  memory_source in(input.data(), input.size());
  memory_sink out;
  EXPECT_EQ(encoder.encode(in, out).status, codec_status::ok);
  EXPECT_TRUE(out.bytes() == encode(input, 1, g).packed);
}

}  // namespace
