// Coders on several threads at once: each coder owns all its state, so two
// encoders of each method and two decoders of each method, all running
// together and each reusing its tables from stream to stream, give exactly
// the bytes and CRCs of a single fresh coder working alone.  The thread
// sanitizer build runs this test to show that they share nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_encode.h"
#include "support/datagen.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes of(const std::string& s) { return {s.begin(), s.end()}; }

// Inputs that slide every window and fill the LZW table more than once.
std::vector<bytes> inputs() {
  std::string runs;
  for (int i = 0; runs.size() < 60000; ++i) runs += std::string(1 + i * 37 % 700, "ab\0\xff"[i % 4]);
  return {of(qobtest::word_text(120000, 1)), of(qobtest::letters(50000, 2, 256)),
          of(qobtest::letters(70000, 3, 3)), of(runs), of(""), of("a")};
}

struct coded {
  codec_status status;
  bytes out;
  uint16_t crc;
  bool operator==(const coded&) const = default;
};

template <class Coder>
coded run(Coder& coder, const bytes& in) {
  memory_source source(in);
  memory_sink sink;
  codec_result r;
  if constexpr (requires { coder.encode(source, sink); }) {
    r = coder.encode(source, sink);
  } else {
    r = coder.decode(source, sink);
  }
  return {r.status, sink.bytes(), r.crc};
}

// What one coder of type Coder makes of each input.
template <class Coder>
std::vector<coded> every(const std::vector<bytes>& in, Coder& coder) {
  std::vector<coded> out;
  for (const bytes& b : in) out.push_back(run(coder, b));
  return out;
}

template <class Coder>
std::vector<coded> alone(const std::vector<bytes>& in) {
  std::vector<coded> out;
  for (const bytes& b : in) {
    Coder fresh;
    out.push_back(run(fresh, b));
  }
  return out;
}

std::vector<bytes> streams_of(const std::vector<coded>& c) {
  std::vector<bytes> s;
  for (const coded& x : c) s.push_back(x.out);
  return s;
}

TEST(ConcurrentCoders, TwoOfEachAtOnceGiveTheBytesOfOneAlone) {
  const std::vector<bytes> data = inputs();
  const std::vector<coded> lzw_alone = alone<lzw_encoder>(data);
  const std::vector<coded> lzh_alone = alone<lzh_encoder>(data);
  const std::vector<bytes> lzw_streams = streams_of(lzw_alone);
  const std::vector<bytes> lzh_streams = streams_of(lzh_alone);
  const std::vector<coded> lzw_back = alone<lzw_decoder>(lzw_streams);
  const std::vector<coded> lzh_back = alone<lzh_decoder>(lzh_streams);
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(lzw_alone[i].status, codec_status::ok) << i;
    ASSERT_EQ(lzh_alone[i].status, codec_status::ok) << i;
    ASSERT_EQ(lzw_back[i], (coded{codec_status::ok, data[i], lzw_alone[i].crc})) << i;
    ASSERT_EQ(lzh_back[i], (coded{codec_status::ok, data[i], lzh_alone[i].crc})) << i;
  }

  // Each thread keeps one coder for all the inputs, twice over, and starts
  // with the others.
  constexpr int rounds = 2;
  struct job {
    std::function<std::vector<coded>()> work;
    const std::vector<coded>* expected;
    std::vector<std::vector<coded>> got;
  };
  std::vector<job> jobs;
  for (int twice = 0; twice < 2; ++twice) {
    jobs.push_back({[&] { lzw_encoder c; return every(data, c); }, &lzw_alone, {}});
    jobs.push_back({[&] { lzh_encoder c; return every(data, c); }, &lzh_alone, {}});
    jobs.push_back({[&] { lzw_decoder c; return every(lzw_streams, c); }, &lzw_back, {}});
    jobs.push_back({[&] { lzh_decoder c; return every(lzh_streams, c); }, &lzh_back, {}});
  }
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (job& j : jobs) {
    threads.emplace_back([&start, &j] {
      start.arrive_and_wait();
      for (int r = 0; r < rounds; ++r) j.got.push_back(j.work());
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < jobs.size(); ++k) {
    for (const std::vector<coded>& got : jobs[k].got) {
      EXPECT_TRUE(got == *jobs[k].expected) << "job " << k;
    }
  }
}

}  // namespace
