// The method-1 coders: the stream format's known answers, the code widths and
// clears a writer must produce, round trips, the fast decoder against the
// reference one, damaged streams, the limits of one entry's data and the
// failure paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_decode_support.h"
#include "codecs/lzw_encode.h"
#include "host/files.h"
#include "support/failing_streams.h"

namespace {

using bytes = std::string;
using lzwtest::looping_stream;
using path = lzw_decoder::path;

// A temporary stream holding data, positioned at its start.
FILE* stream_of(const bytes& data) {
  FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

bytes contents(FILE* f) {
  bytes data;
  std::rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0) data.append(chunk, n);
  return data;
}

bytes from_hex(const char* hex) {
  bytes data;
  unsigned v;
  int used;
  while (std::sscanf(hex, " %2x%n", &v, &used) == 1) {
    data.push_back(static_cast<char>(v));
    hex += used;
  }
  return data;
}

struct compressed {
  bytes stream;
  uint16_t crc;
};

compressed compress(const bytes& input) {
  FILE* in = stream_of(input);
  FILE* out = std::tmpfile();
  file_source source(in);
  file_sink sink(out);
  codec_result r = lzw_encoder().encode(source, sink);
  EXPECT_EQ(r.status, codec_status::ok);
  compressed result{contents(out), r.crc};
  std::fclose(in);
  std::fclose(out);
  return result;
}

// The stream that encoder makes of input.
bytes encode_with(lzw_encoder& encoder, const bytes& input) {
  memory_source source(input.data(), input.size());
  memory_sink sink;
  EXPECT_EQ(encoder.encode(source, sink).status, codec_status::ok);
  return bytes(sink.bytes().begin(), sink.bytes().end());
}

struct decoded {
  codec_status status;
  bytes output;
  uint16_t crc;
};

// What one entry's data may take and give.
struct limits {
  uint64_t input = UINT64_MAX;
  uint64_t output = UINT64_MAX;
};

decoded decode(const bytes& stream, path which, limits limit = {}) {
  FILE* in = stream_of(stream);
  FILE* out = std::tmpfile();
  file_source file(in);
  bounded_source source(file, limit.input);
  file_sink sink(out);
  codec_result r = lzw_decoder().decode(source, sink, limit.output, which);
  decoded result{r.status, contents(out), r.crc};
  std::fclose(in);
  std::fclose(out);
  return result;
}

uint16_t crc_of(const bytes& data) { return crc16_of(0, data.data(), data.size()); }

// Both decoders must give the expected output, its CRC and success.
void expect_decodes_to(const bytes& stream, const bytes& expected) {
  for (path which : {path::fast, path::reference}) {
    SCOPED_TRACE(which == path::fast ? "fast decoder" : "reference decoder");
    decoded d = decode(stream, which);
    EXPECT_EQ(d.status, codec_status::ok);
    EXPECT_EQ(d.output.size(), expected.size());
    EXPECT_TRUE(d.output == expected);
    EXPECT_EQ(d.crc, crc_of(expected));
  }
}

bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  bytes data(n, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  return data;
}

// The codes of a stream as a reader sees them, with their widths.
struct code_read {
  unsigned code;
  unsigned width;
};

// An independent reader of the code layer: follows the width rules and stops
// at the end code (also one sent at the width before a widening).
std::vector<code_read> parse_codes(const bytes& stream) {
  std::vector<code_read> codes;
  unsigned width = 9, max_code = 512, next_free = 258;
  bool after_clear = false;
  size_t pos = 0;
  auto bit = [&](size_t p) -> unsigned {
    return p / 8 < stream.size() ? (static_cast<uint8_t>(stream[p / 8]) >> (p % 8)) & 1 : 0;
  };
  while (pos < stream.size() * 8) {
    unsigned code = 0;
    for (unsigned k = 0; k < width; ++k) code |= bit(pos + k) << k;
    pos += width;
    if (next_free == max_code / 2 && code == next_free + 257) code = 257;
    codes.push_back({code, width});
    if (code == 257) break;
    if (code == 256) {
      width = 9, max_code = 512, next_free = 258;
      after_clear = true;
      continue;
    }
    if (!after_clear && next_free < 8192 && ++next_free >= max_code && width < 13) {
      ++width;
      max_code *= 2;
    }
    after_clear = false;
  }
  return codes;
}

// Builds valid streams code by code, tracking the reader's table so that it
// knows what they decode to.
class stream_builder {
 public:
  void clear() {
    put(256);
    width_ = 9, max_code_ = 512, next_free_ = 258;
    previous_.clear();
  }

  // code must be a literal, or (not right after a clear) at most next_free.
  void code(unsigned c) {
    bytes s = c < 256 ? bytes(1, static_cast<char>(c))
                      : c == next_free_ ? previous_ + previous_[0] : table_[c];
    put(c);
    if (!previous_.empty() && next_free_ < 8192) {
      table_[next_free_] = previous_ + s[0];
      if (++next_free_ >= max_code_ && width_ < 13) {
        ++width_;
        max_code_ *= 2;
      }
    }
    previous_ = s;
    expected_ += s;
  }

  // Ends the stream; returns it.
  bytes finish() {
    put(257);
    if (bits_ % 8) stream_.push_back(static_cast<char>(acc_));
    return stream_;
  }

  unsigned next_free() const { return next_free_; }
  bool after_clear() const { return previous_.empty(); }
  const bytes& expected() const { return expected_; }

 private:
  void put(unsigned c) {
    acc_ |= static_cast<uint64_t>(c) << (bits_ % 8);
    unsigned total = bits_ % 8 + width_;
    bits_ += width_;
    while (total >= 8) {
      stream_.push_back(static_cast<char>(acc_));
      acc_ >>= 8;
      total -= 8;
    }
  }

  unsigned width_ = 9, max_code_ = 512, next_free_ = 258;
  std::vector<bytes> table_ = std::vector<bytes>(8192);
  bytes previous_;
  bytes expected_;
  bytes stream_;
  uint64_t acc_ = 0;
  size_t bits_ = 0;
};

struct vector_case {
  const char* input;
  const char* stream_hex;
};

constexpr vector_case known_vectors[] = {
    {"", "00 03 02"},
    {"a", "00 C3 04 04"},
    {"abc", "00 C3 88 19 13 10"},
    {"aaaa", "00 C3 08 0C 13 10"},
    {"abababab", "00 C3 88 11 48 50 4C 40"},
};

TEST(Lzw, KnownVectorsBothWays) {
  for (const vector_case& v : known_vectors) {
    SCOPED_TRACE(v.input);
    bytes stream = from_hex(v.stream_hex);
    compressed c = compress(v.input);
    EXPECT_TRUE(c.stream == stream);
    EXPECT_EQ(c.crc, crc_of(v.input));
    expect_decodes_to(stream, v.input);
  }
}

TEST(Lzw, KnownVectorCodes) {
  std::vector<unsigned> codes;
  for (code_read r : parse_codes(from_hex("00 C3 88 11 48 50 4C 40"))) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<unsigned>{256, 97, 98, 258, 260, 98, 257}));
}

TEST(Lzc, RunningCrcIsTheInputsCrc) { EXPECT_EQ(compress("123456789").crc, 0xBB3D); }

TEST(Lzw, EightMillionEqualBytes) {
  bytes input(8000000, 'x');
  compressed c = compress(input);
  EXPECT_EQ(c.stream.size(), 5672u);
  expect_decodes_to(c.stream, input);
}

TEST(Lzc, WidthGrowsAtThe256thAnd768thCode) {
  std::vector<code_read> codes = parse_codes(compress(random_bytes(3000, 1)).stream);
  ASSERT_GT(codes.size(), 1000u);
  ASSERT_EQ(codes[0].code, 256u);
  // codes[n] is the n-th code after the clear.
  EXPECT_EQ(codes[255].width, 9u);
  EXPECT_EQ(codes[256].width, 10u);
  EXPECT_EQ(codes[767].width, 10u);
  EXPECT_EQ(codes[768].width, 11u);
}

TEST(Lzc, FullTableSendsA13BitClearAfter7935Codes) {
  bytes input = random_bytes(40000, 2);
  compressed c = compress(input);
  std::vector<code_read> codes = parse_codes(c.stream);
  std::vector<size_t> clears;
  for (size_t n = 0; n < codes.size(); ++n) {
    if (codes[n].code == 256) clears.push_back(n);
  }
  ASSERT_GE(clears.size(), 3u);
  EXPECT_EQ(clears[0], 0u);
  for (size_t k = 1; k < clears.size(); ++k) {
    EXPECT_EQ(clears[k] - clears[k - 1], 7936u);
    EXPECT_EQ(codes[clears[k]].width, 13u);
    EXPECT_EQ(codes[clears[k] + 1].width, 9u);
  }
  expect_decodes_to(c.stream, input);
}

// The writer sends its last code and the end code without growing the width;
// when the input ends right where the reader grows it, the reader takes one
// bit more than the end code has.  In the second table generation at the
// change to 13 bits that bit lies behind the stream's last byte.
TEST(Lzd, EndCodeSentBeforeAWideningIgnoresTheNextByte) {
  bytes data = random_bytes(60000, 3);
  auto codes_in_second_generation = [&](size_t n) {
    std::vector<code_read> codes = parse_codes(compress(data.substr(0, n)).stream);
    size_t clears = 0, after = 0;
    for (code_read r : codes) {
      if (r.code == 256) {
        ++clears, after = 0;
      } else if (r.code != 257) {
        ++after;
      }
    }
    return clears < 2 ? 0 : clears > 2 ? 99999 : after;
  };
  size_t lo = 1, hi = data.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (codes_in_second_generation(mid) < 3839) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  ASSERT_EQ(codes_in_second_generation(lo), 3839u);
  bytes input = data.substr(0, lo);
  bytes stream = compress(input).stream;
  std::vector<code_read> codes = parse_codes(stream);
  size_t bits = 0;
  for (code_read r : codes) bits += r.width;
  ASSERT_EQ(codes.back().code, 257u);
  EXPECT_EQ(bits - 1, stream.size() * 8) << "the end code should end on a byte boundary";
  expect_decodes_to(stream + '\xFF', input);
  expect_decodes_to(stream, input);
}

TEST(Lzw, RoundTripsOfManyKinds) {
  bytes text;
  for (int line = 0; line < 3000; ++line) {
    text += "line " + std::to_string(line * 7919 % 1000) + ": the quick brown fox " +
            std::string(line % 13, ' ') + "jumps\n";
  }
  bytes binary;
  for (uint32_t v = 0; binary.size() < 200000; v = v * 1103515245 + 12345) {
    uint32_t word = v % 97 < 60 ? v % 16 : v;
    binary.append(reinterpret_cast<const char*>(&word), 4);
  }
  bytes sawtooth;
  for (int i = 0; i < 100000; ++i) sawtooth.push_back(static_cast<char>(i % 251));
  const bytes inputs[] = {
      "",   "\x00", "\xFF", text, binary, random_bytes(300000, 4), bytes(70000, '\0'), sawtooth,
      bytes(8181, 'q'), bytes(8182, 'q'), bytes(8183, 'q'), random_bytes(8182, 5)};
  for (const bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    compressed c = compress(input);
    EXPECT_EQ(c.crc, crc_of(input));
    expect_decodes_to(c.stream, input);
  }
}

// The writer with the plainest search: each string's children in a list, in
// the order of their creation, walked one by one.  Any other exact search
// must send the same bytes.
bytes list_search_compress(const bytes& input) {
  std::vector<int> first_child(8193), next_sibling(8193);
  std::vector<uint8_t> last_byte(8193);
  unsigned width = 9, max_code = 512, next_free = 258;
  auto reset = [&] {
    std::fill(first_child.begin(), first_child.end(), -1);
    std::fill(next_sibling.begin(), next_sibling.end(), -1);
    width = 9, max_code = 512, next_free = 258;
  };
  bytes out;
  uint64_t acc = 0;
  unsigned bits = 0;
  auto put = [&](unsigned code) {
    acc |= static_cast<uint64_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<char>(acc));
  };
  reset();
  put(256);
  if (!input.empty()) {
    unsigned prefix = static_cast<uint8_t>(input[0]);
    for (size_t i = 1; i < input.size(); ++i) {
      uint8_t k = static_cast<uint8_t>(input[i]);
      int child = first_child[prefix], last = -1;
      while (child >= 0 && last_byte[child] != k) last = child, child = next_sibling[child];
      if (child >= 0) {
        prefix = static_cast<unsigned>(child);
        continue;
      }
      if (next_free < 8192) {
        (last < 0 ? first_child[prefix] : next_sibling[last]) = static_cast<int>(next_free);
        last_byte[next_free] = k;
      }
      ++next_free;
      put(prefix);
      prefix = k;
      if (next_free > max_code) {
        if (width == 13) {
          put(256);
          reset();
        } else {
          ++width, max_code *= 2;
        }
      }
    }
    put(prefix);
  }
  put(257);
  if (bits != 0) out.push_back(static_cast<char>(acc));
  return out;
}

// Inputs whose strings collide in a hashed table or its cache: many
// prefixes extended by the same byte, and one prefix by every byte.
TEST(Lzc, SameBytesAsTheChildListSearch) {
  bytes text;
  for (int line = 0; line < 6000; ++line) {
    text += "int f" + std::to_string(line * 7919 % 4000) + "(struct s *p) { return p->x" +
            std::to_string(line % 17) + "; }\n";
  }
  bytes same_byte_after_all;
  for (int i = 0; i < 100000; ++i) {
    same_byte_after_all.push_back(static_cast<char>(i * 37 % 256));
    same_byte_after_all.push_back('\0');
  }
  bytes every_byte_after_one;
  for (int i = 0; i < 200000; ++i) {
    every_byte_after_one.push_back('a');
    every_byte_after_one.push_back(static_cast<char>(i % 256));
  }
  bytes runs;
  std::mt19937 gen(11);
  while (runs.size() < 300000) runs.append(gen() % 300 + 1, static_cast<char>(gen()));
  // Each pair a, b with a <= b, twice: most of the 65536 pairs are strings.
  bytes all_pairs;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = a; b < 256; ++b) {
      all_pairs.push_back(static_cast<char>(a));
      if (b != a) all_pairs.push_back(static_cast<char>(b));
    }
  }
  all_pairs += all_pairs;
  // Few bytes, skewed: many strings share cache lines.
  bytes few_bytes;
  while (few_bytes.size() < 400000) few_bytes.push_back("\0\0\0\0\1\2\3\377"[gen() % 8]);
  // All of the above in one long input, across many table generations.
  bytes mixed =
      text + runs + all_pairs + few_bytes + random_bytes(200000, 14) + same_byte_after_all;
  const bytes inputs[] = {
      "",   "z",  "zz", text, same_byte_after_all, every_byte_after_one, runs, random_bytes(100000, 12),
      bytes(1000000, '\0'), random_bytes(8181, 13), random_bytes(8182, 13), random_bytes(8183, 13),
      all_pairs, few_bytes, mixed,
      // Strings that cross the ends of input blocks.
      text.substr(0, 32767), text.substr(0, 32768), text.substr(0, 32769), text.substr(0, 65537),
      bytes(32769, 'q'), few_bytes.substr(0, 98305)};
  for (const bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    EXPECT_TRUE(compress(input).stream == list_search_compress(input));
  }
}

// Nothing of an earlier input leaks into the next: two inputs that give
// the same codes to different strings, compressed in turn by one encoder,
// always give their own bytes.
TEST(Lzc, EarlierInputsLeaveNoTrace) {
  bytes inputs[2];
  std::mt19937 gen(15);
  for (bytes& input : inputs) {
    while (input.size() < 3000) input.push_back("abcd"[gen() % 4]);
  }
  const bytes expected[2] = {list_search_compress(inputs[0]), list_search_compress(inputs[1])};
  lzw_encoder encoder;
  for (int n = 0; n < 100; ++n) {
    if (encode_with(encoder, inputs[n % 2]) != expected[n % 2]) {
      ADD_FAILURE() << "compression " << n;
      break;
    }
  }
}

// The encoder forgets a table by counting its generations in a few bits:
// when the count starts again, the strings of the input that had the same
// generation (2^bits - 1 resets earlier) must not be found.  Between the
// two long inputs, short ones that touch other parts of the table.
TEST(Lzc, NoStringOutlivesItsGeneration) {
  auto high_bytes = [](unsigned seed) {
    bytes input;
    std::mt19937 gen(seed);
    while (input.size() < 20000) input.push_back(static_cast<char>(0xF0 + gen() % 16));
    return input;
  };
  const bytes first = high_bytes(16), last = high_bytes(17);
  const bytes expected = list_search_compress(last);
  const bytes between(300, 'a');
  for (int bits = 8; bits <= 11; ++bits) {
    for (int count = (1 << bits) - 3; count < 1 << bits; ++count) {
      SCOPED_TRACE(count);
      lzw_encoder encoder;
      encode_with(encoder, first);
      for (int n = 0; n < count; ++n) encode_with(encoder, between);
      EXPECT_TRUE(encode_with(encoder, last) == expected);
    }
  }
}

// Built streams cover what the writer never sends on its own: back
// references to every kind of code, clears at every code width and at every
// index of a block of 64 codes.
TEST(Lzd, FastDecoderMatchesReferenceOnBuiltStreams) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    stream_builder b;
    b.clear();
    unsigned clear_after = 1 + seed % 70;  // codes before the first inner clear
    unsigned total = 200 + gen() % (seed < 40 ? 400 : 20000);
    unsigned since_clear = 0;
    for (unsigned n = 0; n < total; ++n) {
      bool must_clear = b.next_free() >= 8192;
      if (must_clear || (!b.after_clear() && (since_clear == clear_after || gen() % 3000 == 0))) {
        b.clear();
        since_clear = 0;
        clear_after = gen() % 2 ? 1 + gen() % 64 : 100000;
        continue;
      }
      ++since_clear;
      unsigned r = gen() % 8;
      if (b.after_clear() || r < 2 || b.next_free() == 258) {
        b.code(gen() % 256);
      } else if (r == 2) {
        b.code(b.next_free());
      } else {
        b.code(258 + gen() % (b.next_free() - 258));
      }
    }
    expect_decodes_to(b.finish(), b.expected());
  }
}

TEST(Lzd, ClearAtEveryIndexOfTheFirstBlock) {
  for (unsigned literals = 1; literals < 70; ++literals) {
    SCOPED_TRACE(literals);
    stream_builder b;
    b.clear();
    for (unsigned n = 0; n < literals; ++n) b.code('a' + n % 26);
    b.clear();
    for (unsigned n = 0; n < 300; ++n) b.code(n % 7 || n == 0 ? 'z' - n % 26 : b.next_free());
    expect_decodes_to(b.finish(), b.expected());
  }
}

TEST(Lzd, NullOutputGivesTheFilesCrc) {
  bytes input = random_bytes(50000, 6) + bytes(50000, 'k');
  bytes stream = compress(input).stream;
  for (path which : {path::fast, path::reference}) {
    memory_source in(stream.data(), stream.size());
    null_sink nowhere;
    codec_result r = lzw_decoder().decode(in, nowhere, UINT64_MAX, which);
    EXPECT_EQ(r.status, codec_status::ok);
    EXPECT_EQ(r.crc, crc_of(input));
  }
}

TEST(Lzd, FirstReadGivingNothingIsNoInputWritingNothing) {
  decoded d = decode("", path::fast);
  EXPECT_EQ(d.status, codec_status::no_input);
  EXPECT_EQ(d.crc, 0);
  EXPECT_EQ(d.output, "");
}

TEST(Lzd, EmptyStreamFoldsNothing) {
  const bytes stream = from_hex("00 03 02");
  memory_source in(stream.data(), stream.size());
  null_sink nowhere;
  codec_result r = lzw_decoder().decode(in, nowhere);
  EXPECT_EQ(r.status, codec_status::ok);
  EXPECT_EQ(r.crc, 0);
}

// A stream whose sizes of writes are recorded.
std::vector<size_t> write_sizes;

FILE* recording_stream() {
  write_sizes.clear();
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, size_t n) -> ssize_t {
    write_sizes.push_back(n);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(nullptr, "w", io);
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

TEST(Lzd, OutputIsWrittenInBlocksOf8182) {
  const std::pair<size_t, std::vector<size_t>> cases[] = {
      {8182, {8182}}, {8183, {8182, 1}}, {16364, {8182, 8182}}, {5, {5}}};
  for (const auto& [size, expected_writes] : cases) {
    bytes stream = compress(random_bytes(size, 7)).stream;
    for (path which : {path::fast, path::reference}) {
      FILE* in = stream_of(stream);
      FILE* out = recording_stream();
      file_source source(in);
      file_sink sink(out);
      EXPECT_EQ(lzw_decoder().decode(source, sink, UINT64_MAX, which).status, codec_status::ok);
      EXPECT_EQ(write_sizes, expected_writes) << size;
      std::fclose(in);
      std::fclose(out);
    }
  }
}

// Damaged streams: neither decoder may leave its tables or run on; both must
// agree on what they make of it.
TEST(Lzd, DamagedStreamsEndAndAgree) {
  bytes valid = compress(random_bytes(30000, 8) + bytes(20000, 'r')).stream;
  std::vector<bytes> damaged = {
      from_hex("61 00 00"),           // first code not a clear
      from_hex("00 FF FF FF FF FF"),  // a code far above next_free after a clear
      valid.substr(0, valid.size() / 2),
      valid.substr(0, 1),
  };
  std::mt19937 gen(9);
  for (int n = 0; n < 200; ++n) {
    bytes d = valid;
    for (int k = 0; k < 1 + n % 5; ++k) d[gen() % d.size()] ^= static_cast<char>(1 << (gen() % 8));
    damaged.push_back(d);
  }
  for (int n = 0; n < 50; ++n) damaged.push_back(random_bytes(1 + gen() % 20000, 100 + n));
  // Never a clear: codes keep creating entries past the top of the table.
  stream_builder b;
  for (int n = 0; n < 9000; ++n) b.code(n % 256);
  damaged.push_back(b.finish());

  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE(k);
    decoded fast = decode(damaged[k], path::fast);
    decoded reference = decode(damaged[k], path::reference);
    EXPECT_EQ(fast.status, reference.status);
    // After a failure the two may have written different amounts.
    if (fast.status == codec_status::ok) {
      EXPECT_TRUE(fast.output == reference.output);
      EXPECT_EQ(fast.crc, reference.crc);
    }
  }
}

// The fuzzer's seeds are valid streams: they decode, and alike.
TEST(Lzd, FuzzCorpusReplays) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(QOB_SOURCE_DIR) / "fuzz/corpus/lzd_fuzz";
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    decoded fast = decode(stream, path::fast);
    decoded reference = decode(stream, path::reference);
    EXPECT_EQ(fast.status, codec_status::ok);
    EXPECT_EQ(reference.status, codec_status::ok);
    EXPECT_TRUE(fast.output == reference.output);
    ++seen;
  }
  EXPECT_GE(seen, 3u);
}


// One entry's limits.  In an archive the next entry's bytes follow the
// stream, so a decoder that reads past the stored size would decode an
// entry whose stored size was cut short as if it were whole (and a pack,
// which copies the stored size, would then break it).  Every cut is
// reported, and so is a stream that decodes to more than the original size:
// exactly that many bytes are written.
TEST(Lzd, ReadsAndWritesOnlyWhatTheEntryHolds) {
  bytes text;
  for (int i = 0; text.size() < 40000; ++i) text += "entry " + std::to_string(i % 97) + " of the archive\n";
  const bytes inputs[] = {text, random_bytes(30000, 21), bytes(3000000, '\0')};
  const bytes next_entry = random_bytes(600, 22);
  for (const bytes& input : inputs) {
    bytes stream = compress(input).stream;
    const uint64_t n = stream.size(), size = input.size();
    struct limit_case {
      uint64_t in, out;
      codec_status status;
    } cases[] = {
        {n, size, codec_status::ok},
        {n - 1, size, codec_status::truncated},
        {n - 2, size, codec_status::truncated},
        {n / 2, size, codec_status::truncated},
        {1, size, codec_status::truncated},
        {0, size, codec_status::no_input},
        {n, size - 1, codec_status::too_long},
        {n, 10, codec_status::too_long},
        {n, 0, size == 0 ? codec_status::ok : codec_status::too_long},
    };
    for (path which : {path::fast, path::reference}) {
      for (const limit_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (which == path::fast ? "fast" : "reference") << " size "
                                          << size << " input limit " << c.in << " output limit " << c.out);
        decoded d = decode(stream + next_entry, which, {.input = c.in, .output = c.out});
        EXPECT_EQ(d.status, c.status);
        if (c.status == codec_status::ok) {
          EXPECT_TRUE(d.output == input);
        }
        if (c.status == codec_status::too_long) {
          EXPECT_EQ(d.output.size(), c.out);
          EXPECT_TRUE(d.output == input.substr(0, c.out));
        }
      }
    }
  }
}

TEST(Lzd, LoopingChainIsAStringLoop) {
  EXPECT_EQ(decode(looping_stream(), path::reference).status, codec_status::string_loop);
  EXPECT_EQ(decode(looping_stream(), path::fast).status, codec_status::string_loop);
}


// Failures of the decoder's input and output, which the extract command
// reports in texts of their own, come back as their statuses from both
// decoders.
TEST(Lzd, FailuresAreResults) {
  const bytes small = compress("some bytes").stream;
  const bytes large = compress(random_bytes(9000, 10)).stream;
  const bytes served = compress(random_bytes(30000, 12)).stream;
  for (path which : {path::fast, path::reference}) {
    SCOPED_TRACE(which == path::fast ? "fast" : "reference");
    qobtest::limited_sink full(0);
    memory_source short_one(small.data(), small.size());
    EXPECT_EQ(lzw_decoder().decode(short_one, full, UINT64_MAX, which).status,
              codec_status::last_write_error);
    memory_source long_one(large.data(), large.size());
    EXPECT_EQ(lzw_decoder().decode(long_one, full, UINT64_MAX, which).status,
              codec_status::write_error);
    qobtest::failing_source failing(served.data(), 12000);
    null_sink nowhere;
    EXPECT_EQ(lzw_decoder().decode(failing, nowhere, UINT64_MAX, which).status,
              codec_status::read_error);
  }
}

// A failed read or write is the compressor's result for its caller to clean
// up after; after a failed write it stops within an input block or two
// instead of compressing the rest of the file for nothing.
TEST(Lzc, FailuresAreResults) {
  std::string name = testing::TempDir() + "lzc_writeonly";
  FILE* unreadable = std::fopen(name.c_str(), "wb");
  FILE* sink = std::tmpfile();
  file_source from_unreadable(unreadable);
  file_sink to_sink(sink);
  EXPECT_EQ(lzw_encoder().encode(from_unreadable, to_sink).status, codec_status::read_error);
  std::fclose(unreadable);
  std::fclose(sink);

  FILE* in = stream_of(random_bytes(400000, 11));
  FILE* unwritable = std::fopen(name.c_str(), "rb");
  file_source source(in);
  file_sink to_unwritable(unwritable);
  EXPECT_EQ(lzw_encoder().encode(source, to_unwritable).status, codec_status::write_error);
  // It stops at the next input block of 32 KiB.
  EXPECT_LE(std::ftell(in), 2 * 32768);
  std::fclose(in);
  std::fclose(unwritable);
}

}  // namespace
