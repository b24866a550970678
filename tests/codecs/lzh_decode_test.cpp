#include "codecs/lzh_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode_support.h"
#include "codecs/lzh_encode.h"

namespace {

using namespace lzhtest;

struct decoded {
  codec_status status;
  std::string out;
  uint16_t crc;
  long input_position;
};

FILE* file_holding(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// What one entry's data may take and give.
struct limits {
  uint64_t input = UINT64_MAX;
  uint64_t output = UINT64_MAX;
};

decoded decode(const std::string& stream_bytes, bool to_null = false, limits limit = {}) {
  FILE* in = file_holding(stream_bytes);
  FILE* out = to_null ? nullptr : std::tmpfile();
  file_source file(in);
  bounded_source source(file, limit.input);
  null_sink nowhere;
  file_sink to_file(out);
  byte_sink& sink = to_null ? static_cast<byte_sink&>(nowhere) : to_file;
  codec_result r = lzh_decoder().decode(source, sink, limit.output);
  decoded d{r.status, "", r.crc, std::ftell(in)};
  std::fclose(in);
  if (!to_null) {
    std::rewind(out);
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      d.out.append(buffer, got);
    std::fclose(out);
  }
  return d;
}

std::string bytes_of(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

uint16_t crc_of(const std::string& s) { return crc16_of(0, s.data(), s.size()); }

void expect_decodes_to(const std::vector<std::vector<token>>& blocks, const char* what) {
  std::string expected = expand(blocks);
  decoded d = decode(stream_of(blocks));
  EXPECT_EQ(d.status, codec_status::ok) << what;
  ASSERT_EQ(d.out.size(), expected.size()) << what;
  EXPECT_TRUE(d.out == expected) << what;
  EXPECT_EQ(d.crc, crc_of(expected)) << what;
}

TEST(LzhDecode, EmptyStreams) {
  for (const std::string& s : {std::string(2, '\0'), std::string(9, '\0')}) {
    decoded d = decode(s);
    EXPECT_EQ(d.status, codec_status::ok);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.crc, 0);
  }
  // No bytes at all hold no end marker: the zeros that would make one are
  // not the stream's.
  decoded d = decode("");
  EXPECT_EQ(d.status, codec_status::truncated);
  EXPECT_EQ(d.out, "");
}

TEST(LzhDecode, OneByteStreamOfTheEncoder) {
  decoded d = decode(bytes_of({0x00, 0x01, 0x00, 0x00, 0x06, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(d.status, codec_status::ok);
  EXPECT_EQ(d.out, "a");
  EXPECT_EQ(d.crc, crc_of("a"));
}

TEST(LzhDecode, SingleSymbolForms) {
  // Literal/length single symbols read no bits per symbol: a literal v, a
  // match of length v - 253 (v >= 256) with the position single symbol 0,
  // which repeats the last byte; the blocks follow each other bit-tight.
  std::vector<token> seven_x(7, literal('x'));
  std::vector<token> runs(3, match(256, 1));
  std::vector<token> short_runs(5, match(3, 1));
  expect_decodes_to({seven_x}, "literal single symbol");
  expect_decodes_to({seven_x, runs, short_runs, {literal('y')}}, "match single symbols");
  // Literals 0 to 3, all of length 2 and no zero run: the code-length code
  // is the single symbol 4.
  std::vector<token> four = {literal(0), literal(3), literal(1), literal(2), literal(3)};
  EXPECT_EQ(clen_symbols_used(flat_lengths({true, true, true, true})),
            (std::vector<bool>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  expect_decodes_to({four}, "code-length single symbol");
  // Position single symbol 2, with its 1-bit field still read.
  std::vector<token> mixed = {literal('p'), literal('q'), literal('r'), literal('s'),
                              match(4, 4),  match(5, 4),  match(6, 4)};
  expect_decodes_to({mixed}, "position single symbol 2");
}

TEST(LzhDecode, LongestMatchAtDistanceOne) {
  std::vector<token> b = {literal('z'), match(256, 1), literal('a')};
  expect_decodes_to({b}, "257 equal bytes");
  EXPECT_EQ(expand({b}), std::string(257, 'z') + "a");
}

TEST(LzhDecode, MatchesAcrossTheChunkBoundary) {
  // Matches ending before, at, one past and far past byte 8192, and a match
  // that resumes from the previous chunk's bytes.
  for (unsigned lead : {8180u, 8189u, 8190u, 8191u, 7937u, 8000u}) {
    std::vector<token> b;
    for (unsigned i = 0; i < lead; ++i) b.push_back(literal((i * 7 + i / 251) & 0xFF));
    b.push_back(match(256, 300));
    b.push_back(match(3, 8000));
    expect_decodes_to({b}, "match at the chunk end");
  }
}

TEST(LzhDecode, DistanceOf8192CopiesTheByteAChunkEarlier) {
  std::vector<token> b;
  std::mt19937 rng(3);
  for (unsigned i = 0; i < 9000; ++i) b.push_back(literal(rng() & 0xFF));
  b.push_back(match(256, 8192));
  b.push_back(match(3, 8192));
  std::vector<token> c = {match(100, 8192)};
  expect_decodes_to({b, c}, "distance 8192");
}

TEST(LzhDecode, MatchBeforeTheFirstByteCopiesZeros) {
  // A damaged stream may reach back before the entry's output; the window is
  // cleared per entry, so the result does not depend on earlier entries.
  expect_decodes_to({{literal('a'), match(10, 5), match(20, 8192)}}, "reaching back");
}

TEST(LzhDecode, ZeroRunFieldAfterTheThirdCodeLength) {
  // Code-length code with lengths 3 to 5 zero: the 2-bit field is 3.  Its
  // symbols 6 and 7 carry the literal/length lengths 4 and 5.
  block_codes codes;
  codes.clen = {1, 2, 0, 0, 0, 0, 3, 3};
  codes.lit.assign(510, 0);
  for (unsigned s = 0; s < 17; ++s) codes.lit[s] = s < 15 ? 4 : 5;
  std::vector<token> b = {literal(0), literal(1), literal(16), literal(0)};
  bit_sink out;
  put_block(out, b, codes);
  decoded d = decode(finish(out));
  EXPECT_EQ(d.status, codec_status::ok);
  EXPECT_EQ(d.out, std::string("\0\1\x10\0", 4));

  // With only three lengths the field still follows them; the literal/length
  // code in single-symbol form makes the block valid.
  bit_sink three;
  three.put(16, 4);
  put_small_lengths(three, {1, 2, 2}, 5, 3);
  three.put(9, 0), three.put(9, 'q');
  three.put(4, 0), three.put(4, 0);
  decoded e = decode(finish(three));
  EXPECT_EQ(e.status, codec_status::ok);
  EXPECT_EQ(e.out, "qqqq");
}

TEST(LzhDecode, ZeroLengthRunsOfEveryForm) {
  // Gaps of 19 (symbol 0, then symbol 1 with field 15), 20 (symbol 2 with
  // field 0), 18 (symbol 1 with field 15), 2 and 1 zero lengths.
  std::vector<token> b;
  for (unsigned c : {97u, 117u, 138u, 157u, 160u, 162u, 509u}) {
    b.push_back(c < 256 ? literal(c) : match(256, 1));
  }
  expect_decodes_to({b}, "zero runs");
  std::vector<uint8_t> lit(510);
  for (unsigned c : {97u, 117u, 138u, 157u, 160u, 162u, 509u}) lit[c] = 1;
  std::vector<bool> used = clen_symbols_used(lit);
  EXPECT_TRUE(used[0] && used[1] && used[2]);
}

TEST(LzhDecode, LongCodesInEveryAlphabet) {
  // Codes of up to 16 bits (beyond both table widths, through the trees) and
  // short-form lengths of 7 to 16 bits.
  block_codes codes;
  codes.lit.assign(510, 0);
  std::vector<unsigned> lit_symbols = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                                       'J', 'K', 'L', 'M', 'N', 256, 300, 509};
  std::vector<uint8_t> lit_lengths = {3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 15, 16};
  for (size_t i = 0; i < lit_symbols.size(); ++i) codes.lit[lit_symbols[i]] = lit_lengths[i];
  codes.pos = {13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  codes.clen = {10, 12, 12, 13, 13, 13, 14, 15, 16, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::mt19937 rng(5);
  std::vector<token> b;
  size_t produced = 0;
  for (int i = 0; i < 20000; ++i) {
    unsigned pick = rng() % lit_symbols.size();
    unsigned s = lit_symbols[pick];
    if (s < 256 || produced == 0) {
      b.push_back(literal(s < 256 ? s : 'A'));
      ++produced;
      continue;
    }
    unsigned j = rng() % 14;
    unsigned d = j == 0 ? 0 : (1u << (j - 1)) + (rng() & ((1u << (j - 1)) - 1));
    if (d >= produced) d = 0;
    b.push_back(match(s - 253, d + 1));
    produced += s - 253;
  }
  bit_sink out;
  put_block(out, b, codes);
  std::string expected = expand({b});
  decoded d = decode(finish(out));
  EXPECT_EQ(d.status, codec_status::ok);
  EXPECT_TRUE(d.out == expected);
}

TEST(LzhDecode, RandomTokensOverManyBlocksAndChunks) {
  std::mt19937 rng(1);
  std::vector<std::vector<token>> blocks;
  size_t produced = 0;
  for (int k = 0; k < 12; ++k) {
    std::vector<token> b;
    unsigned n = k == 5 ? 65535 : 1 + rng() % 5000;
    for (unsigned i = 0; i < n; ++i) {
      if (produced == 0 || rng() % 3 == 0) {
        b.push_back(literal(rng() % 64 + 'A'));
        ++produced;
      } else {
        unsigned length = rng() % 4 == 0 ? 3 + rng() % 254 : 3 + rng() % 8;
        unsigned limit = produced < 8192 ? static_cast<unsigned>(produced) : 8192;
        unsigned dist = rng() % 2 ? 1 + rng() % limit : 1 + rng() % (limit < 16 ? limit : 16);
        b.push_back(match(length, dist));
        produced += length;
      }
    }
    blocks.push_back(b);
  }
  expect_decodes_to(blocks, "random tokens");
}

TEST(LzhDecode, NullOutputGivesTheSameCrc) {
  std::vector<token> b;
  for (unsigned i = 0; i < 30000; ++i) b.push_back(i % 5 ? literal(i & 0xFF) : match(40, 7));
  std::string s = stream_of({b});
  decoded real = decode(s);
  decoded none = decode(s, true);
  EXPECT_EQ(none.status, codec_status::ok);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.crc, real.crc);
  EXPECT_EQ(real.crc, crc_of(expand({b})));
}

TEST(LzhDecode, StopsAtMostThreeBytesPastTheEndMarker) {
  // The input is left where a byte-at-a-time reader with a 16-bit look-ahead
  // stands; the bytes after it belong to the archive.
  for (unsigned literals : {1u, 2u, 3u, 10u, 5000u}) {
    bit_sink out;
    std::vector<token> b;
    for (unsigned i = 0; i < literals; ++i) b.push_back(literal(i % 3 + 'a'));
    put_block(out, b);
    out.put(16, 0);
    uint64_t used = out.bits();
    std::string bytes = out.bytes() + std::string(100, '\xFF');
    decoded d = decode(bytes);
    EXPECT_EQ(d.status, codec_status::ok);
    EXPECT_EQ(d.out, expand({b}));
    EXPECT_EQ(d.input_position, static_cast<long>((used + 16 + 7) / 8)) << literals;
  }
}

// A block with one literal and the codes in single-symbol form, then the
// descriptions under test.
struct bad_case {
  const char* what;
  void (*write)(bit_sink&);
};

void put_lit_single(bit_sink& o, unsigned v) { o.put(5, 0), o.put(5, 0), o.put(9, 0), o.put(9, v); }

const bad_case bad_cases[] = {
    {"code-length count 20", [](bit_sink& o) { o.put(5, 20); }},
    {"code-length single value 19", [](bit_sink& o) { o.put(5, 0), o.put(5, 19); }},
    {"code-length length 17",
     [](bit_sink& o) {
       o.put(5, 2), o.put(3, 1), o.put(14, 0x3FFE);  // "111" and ten 1 bits
     }},
    {"code-length lengths incomplete", [](bit_sink& o) { o.put(5, 2), o.put(3, 1), o.put(3, 2); }},
    {"literal/length count 511", [](bit_sink& o) { o.put(5, 0), o.put(5, 3), o.put(9, 511); }},
    {"literal/length single value 510", [](bit_sink& o) { put_lit_single(o, 510); }},
    {"literal/length single value 511", [](bit_sink& o) { put_lit_single(o, 511); }},
    {"zero run past symbol 509",
     [](bit_sink& o) {
       // code-length code: symbols 2 and 3 of length 1
       o.put(5, 4), o.put(3, 0), o.put(3, 0), o.put(3, 1), o.put(2, 0), o.put(3, 1);
       o.put(9, 510);
       o.put(1, 1);                 // length 1 for symbol 0
       o.put(1, 0), o.put(9, 511);  // 531 zeros from symbol 1
     }},
    {"literal/length lengths incomplete",
     [](bit_sink& o) {
       o.put(5, 0), o.put(5, 3);  // every code-length symbol is "length 1"
       o.put(9, 3);               // three codes of length 1
     }},
    {"position count 15", [](bit_sink& o) { put_lit_single(o, 'a'), o.put(4, 15); }},
    {"position single value 14",
     [](bit_sink& o) { put_lit_single(o, 'a'), o.put(4, 0), o.put(4, 14); }},
    {"position length 17",
     [](bit_sink& o) { put_lit_single(o, 'a'), o.put(4, 2), o.put(3, 1), o.put(14, 0x3FFE); }},
    {"position lengths incomplete",
     [](bit_sink& o) { put_lit_single(o, 'a'), o.put(4, 1), o.put(3, 1); }},
};

TEST(LzhDecode, DamagedDescriptionsAreRejected) {
  // After a first block of 9000 bytes, so one chunk is already out: it
  // stays written, the chunk holding the bad block's start does not.
  std::vector<token> first(9000, literal('k'));
  for (const bad_case& c : bad_cases) {
    for (bool after_chunk : {false, true}) {
      bit_sink out;
      if (after_chunk) put_block(out, first);
      out.put(16, 1);
      c.write(out);
      decoded d = decode(out.bytes() + std::string(64, '\xFF'));
      EXPECT_EQ(d.status, codec_status::bad_table) << c.what;
      EXPECT_EQ(d.out, after_chunk ? std::string(8192, 'k') : std::string()) << c.what;
    }
  }
}

// How a damaged stream may end: whole, or as damaged.
bool ends_cleanly(codec_status status) {
  return status == codec_status::ok || status == codec_status::bad_table ||
         status == codec_status::truncated || status == codec_status::too_long;
}

TEST(LzhDecode, DamagedStreamsEndAndStayInBounds) {
  // Flipped bytes, truncations and random tails of a valid stream: every
  // decode ends (zeros past the input's end reach a block count of 0).
  std::mt19937 rng(9);
  std::vector<token> b;
  for (unsigned i = 0; i < 3000; ++i)
    b.push_back(i % 4 ? literal(rng() % 40 + 'a') : match(3 + rng() % 60, 1 + i));
  std::string good = stream_of({b, b});
  for (int round = 0; round < 300; ++round) {
    std::string s = good;
    switch (round % 3) {
      case 0:
        for (int k = 0; k < 3; ++k) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        s.resize(rng() % s.size());
        break;
      default:
        for (size_t i = rng() % s.size(); i < s.size(); ++i) s[i] = static_cast<char>(rng());
    }
    decoded d = decode(s, true);
    EXPECT_TRUE(ends_cleanly(d.status)) << static_cast<int>(d.status);
  }
}

TEST(LzhDecode, FuzzSeedCorpusReplays) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(QOB_SOURCE_DIR) / "fuzz/corpus/lzh_decode_fuzz";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    decoded d = decode(bytes, true);
    // Seeds are valid streams; "regress-" inputs are damaged ones that once
    // broke the decoder and only have to end cleanly.
    if (entry.path().filename().string().rfind("regress-", 0) == 0) {
      EXPECT_TRUE(ends_cleanly(d.status)) << entry.path();
    } else {
      EXPECT_EQ(d.status, codec_status::ok) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Sample files of several kinds, the larger ones sliding the encoder's and
// the decoder's windows many times.
std::vector<std::pair<const char*, std::string>> sample_files() {
  std::mt19937 rng(17);
  std::string text, binary, random, runs, mixed;
  const char* words[] = {"archive ", "entry ",   "window ", "the ",   "of ",
                         "match ",   "length\n", "code ",   "table ", "block "};
  while (text.size() < 300000) text += words[rng() % 10];
  for (uint32_t i = 0; binary.size() < 200000; ++i) {
    uint32_t v = i * 2654435761u >> (i % 7 * 4);
    binary.append(reinterpret_cast<const char*>(&v), 4);
    if (i % 64 == 0) binary.append(16, '\0');
  }
  for (int i = 0; i < 100000; ++i) random.push_back(static_cast<char>(rng()));
  for (int i = 0; i < 100; ++i) runs.append(1 + rng() % 3000, static_cast<char>(rng() % 4));
  mixed = text.substr(0, 9000) + random.substr(0, 9000) + runs.substr(0, 9000) + text.substr(5);
  return {{"empty", ""},
          {"one byte", "a"},
          {"three bytes", "aaa"},
          {"8448 bytes", text.substr(0, 8448)},
          {"8449 bytes", text.substr(0, 8449)},
          {"text", text},
          {"binary", binary},
          {"random", random},
          {"runs", runs},
          {"mixed", mixed}};
}

// The encoder's stream for data, and the CRC it gave.
std::string encoded(const std::string& data, uint16_t* crc = nullptr) {
  FILE* in = file_holding(data);
  FILE* packed = std::tmpfile();
  file_source source(in);
  file_sink sink(packed);
  codec_result r = lzh_encoder().encode(source, sink);
  if (crc) *crc = r.crc;
  std::fclose(in);
  std::fflush(packed);
  std::rewind(packed);
  std::string stream_bytes;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, packed)) > 0;) {
    stream_bytes.append(buffer, got);
  }
  std::fclose(packed);
  return stream_bytes;
}

TEST(LzhDecode, RoundTripsTheEncodersOutput) {
  for (const auto& [what, data] : sample_files()) {
    uint16_t encoded_crc = 0;
    std::string stream_bytes = encoded(data, &encoded_crc);
    decoded d = decode(stream_bytes);
    EXPECT_EQ(d.status, codec_status::ok) << what;
    EXPECT_EQ(d.out.size(), data.size()) << what;
    EXPECT_TRUE(d.out == data) << what;
    EXPECT_EQ(d.crc, encoded_crc) << what;
  }
}

// One entry's limits.  In an archive the next entry's bytes follow the
// stream; a decoder that read on into them would take a stored size cut
// short for a whole one.  The encoder's streams end with their end marker
// inside their last byte, so every cut, even of one byte, needs bits that
// are not there and is reported; so is a stream that decodes to more than
// the original size, of which exactly that many bytes are written.
TEST(LzhDecode, ReadsAndWritesOnlyWhatTheEntryHolds) {
  std::mt19937 rng(23);
  std::string next_entry;
  for (int i = 0; i < 600; ++i) next_entry.push_back(static_cast<char>(rng()));
  for (const auto& [what, data] : sample_files()) {
    if (data.empty()) continue;  // stored, never coded
    std::string stream_bytes = encoded(data);
    const uint64_t n = stream_bytes.size(), size = data.size();
    struct limit_case {
      uint64_t in, out;
      codec_status status;
    } cases[] = {
        {n, size, codec_status::ok},
        {n - 1, size, codec_status::truncated},
        {n - 2, size, codec_status::truncated},
        {n / 2, size, codec_status::truncated},
        {0, size, codec_status::truncated},
        {n, size - 1, codec_status::too_long},
        {n, 0, codec_status::too_long},
    };
    for (const limit_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << what << ": input limit " << c.in << " output limit " << c.out);
      decoded d = decode(stream_bytes + next_entry, false, {.input = c.in, .output = c.out});
      EXPECT_EQ(d.status, c.status);
      if (c.status == codec_status::ok) {
        EXPECT_TRUE(d.out == data);
      }
      if (c.in == n && c.out < size) {
        EXPECT_TRUE(d.out == data.substr(0, c.out));
      }
    }
  }
  // A small stream that decodes to a megabyte: only the limit is written.
  std::string bomb = encoded(std::string(1 << 20, 'z'));
  decoded d = decode(bomb, false, {.input = bomb.size(), .output = 10});
  EXPECT_EQ(d.status, codec_status::too_long);
  EXPECT_EQ(d.out, std::string(10, 'z'));
}

}  // namespace

namespace {

// A chunk holds at most 8192 bytes whatever the stream says.  A match that
// ended exactly at the chunk's end once let the next symbol write past it
// and on beyond the window.
TEST(LzhDecode, ChunkNeverExceedsItsCount) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(QOB_SOURCE_DIR) / "fuzz/corpus/lzh_decode_fuzz";
  lzh_decoder decoder;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) continue;
    memory_source in(bytes.data(), bytes.size());
    decoder.start(in);
    for (int chunks = 0; chunks < 64 && !decoder.done() && !decoder.bad(); ++chunks) {
      ASSERT_LE(decoder.next_chunk().size(), 8192u) << entry.path() << " chunk " << chunks;
    }
  }
}

}  // namespace
