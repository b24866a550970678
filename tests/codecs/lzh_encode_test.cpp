// The LZH encoder: known streams, block boundaries and input handling.

#include "codecs/lzh_encode.h"

#include "support/datagen.h"
#include "support/failing_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "host/files.h"

namespace {

using qobtest::letters;
using qobtest::word_text;

// A temporary file holding bytes, at its start.
FILE* file_with(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

std::string contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// The stream of input, and the CRC the encoder gave.
struct encoded {
  std::string packed;
  uint16_t crc;
};

encoded encode_with_crc(const std::string& input) {
  FILE* in = file_with(input);
  FILE* out = std::tmpfile();
  file_source source(in);
  file_sink sink(out);
  codec_result r = lzh_encoder().encode(source, sink);
  EXPECT_EQ(r.status, codec_status::ok);
  encoded e{contents(out), r.crc};
  std::fclose(in);
  std::fclose(out);
  return e;
}

std::string encode(const std::string& input) { return encode_with_crc(input).packed; }

// The plain bytes of packed, and the CRC the decoder gave.
struct decoded {
  std::string plain;
  uint16_t crc;
};

decoded decode_with_crc(const std::string& packed) {
  memory_source in(packed.data(), packed.size());
  memory_sink out;
  codec_result r = lzh_decoder().decode(in, out);
  EXPECT_EQ(r.status, codec_status::ok);
  return {std::string(out.bytes().begin(), out.bytes().end()), r.crc};
}

std::string decode(const std::string& packed) { return decode_with_crc(packed).plain; }

// The whole bytes of a bit string written as '0' and '1' (other characters
// are ignored); a partial last byte is left out, as the encoder leaves it.
std::string bytes_of(const std::string& bits) {
  std::string out;
  int n = 0;
  unsigned byte = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    byte = byte << 1 | static_cast<unsigned>(c - '0');
    if (++n == 8) {
      out.push_back(static_cast<char>(byte));
      n = 0;
      byte = 0;
    }
  }
  return out;
}

TEST(LzhEncode, EmptyInputIsNineZeroBytes) {
  encoded e = encode_with_crc("");
  EXPECT_EQ(e.packed, std::string(9, '\0'));
  EXPECT_EQ(e.crc, 0);
}

TEST(LzhEncode, OneByteIsASingleSymbolBlock) {
  encoded e = encode_with_crc("a");
  EXPECT_EQ(e.packed, std::string("\x00\x01\x00\x00\x06\x10\x00\x00\x00", 9));
  EXPECT_EQ(e.crc, crc16_of(0, "a", 1));
}

// 300 equal bytes: the literal 'a', a 256-byte match and a 43-byte match,
// both at distance value 0.  Three literal/length symbols of weight 1 give
// 'a' the code 10, length 256 (symbol 509) 11 and length 43 (symbol 296) 0.
TEST(LzhEncode, RunOfEqualBytesIsLiteralAndTwoMatches) {
  const std::string expected = bytes_of(
      "0000000000000011"              // three symbols
      "00101 000 000 001 00 010 010"  // code-length code: 2 -> 0, 3 -> 10, 4 -> 11
      "111111110"                     // 510 literal/length lengths:
      "0 001001101  11"               //   97 zeros, 2
      "0 010110010  10"               //   198 zeros, 1
      "0 011000000  11"               //   212 zeros, 2
      "0000 0000"                     // position code: only symbol 0
      "10 11 0"                       // 'a', match 256, match 43
      "0000000 0000000000000000");    // end of stream
  std::string input(300, 'a');
  encoded e = encode_with_crc(input);
  EXPECT_EQ(e.packed, expected);
  EXPECT_EQ(e.crc, crc16_of(0, input.data(), input.size()));
}

// How the parser chooses, observed through the block's symbol count in the
// stream's first 16 bits.  (The run of 300 above covers a next match exactly
// as long as the current one: the current match goes out.)
TEST(LzhEncode, ParserTakesMatchesOfThreeOrMoreUnlessTheNextIsLonger) {
  struct symbol_count_case {
    std::string input;
    unsigned symbols;
  };
  const symbol_count_case cases[] = {
      {"abcabc", 4},            // a b c, abc
      {"abcdabcd", 5},          // a b c d, abcd
      {"abab", 4},              // a match of 2 is never emitted
      {"aaaa", 2},              // a, a match of 3 clamped to the bytes left
      {"aaaaaaaaaa", 2},        // a, aaaaaaaaa
      {"abcXabcYabcXabcY", 7},  // a b c X, abc, Y (abcXabcY is longer), abcXabcY
      {"abcZbcdeYabcde", 11},   // ... Y, a (bcde is longer than abc), bcde
  };
  for (const auto& c : cases) {
    std::string packed = encode(c.input);
    ASSERT_GE(packed.size(), 2u);
    unsigned symbols = static_cast<uint8_t>(packed[0]) << 8 | static_cast<uint8_t>(packed[1]);
    EXPECT_EQ(symbols, c.symbols) << c.input;
  }
}

// A block coder fed by hand: with a full 16384-byte buffer the first flush
// comes when a new group would start at write position 16360 or later.
TEST(LzhEncode, BlockFlushesOnlyAtGroupBoundaryNearTheEnd) {
  memory_sink out;
  auto coder = std::make_unique<lzh_block_coder>();
  coder->start(out);
  // Groups of 8 matches take 25 bytes: 654 groups end at 16350, the 655th
  // starts there (below 16360) and ends at 16375; the 656th flushes.
  const unsigned per_block = 655 * 8;
  for (unsigned i = 0; i < per_block + 3; ++i) {
    coder->emit_symbol(256 + static_cast<int>(i % 254), i % 8192);
  }
  coder->finish();
  std::string packed(out.bytes().begin(), out.bytes().end());
  ASSERT_GE(packed.size(), 2u);
  unsigned first = static_cast<uint8_t>(packed[0]) << 8 | static_cast<uint8_t>(packed[1]);
  EXPECT_EQ(first, per_block);
}

// Symbols of every kind over a dozen blocks, the same for each way of
// starting the coder.
void emit_mixed(lzh_block_coder& coder, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 120000; ++i) {
    const unsigned kind = rng() % 16;
    if (kind < 6) {
      coder.emit_symbol(static_cast<int>(rng() % 256), 0);
    } else if (kind < 8) {
      coder.emit_symbol('q', 0);
    } else {
      coder.emit_symbol(256 + static_cast<int>(rng() % 254), rng() % 8192);
    }
  }
}

// Written behind on a thread of its own, the stream is the one written in
// line, block for block.
TEST(LzhEncode, BlocksWrittenBehindAreTheBlocksWrittenInLine) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    memory_sink in_line_out, behind_out;
    auto coder = std::make_unique<lzh_block_coder>();
    coder->start(in_line_out);
    emit_mixed(*coder, seed);
    coder->finish();
    coder->start_behind(behind_out);
    emit_mixed(*coder, seed);
    coder->finish();
    EXPECT_FALSE(coder->failed());
    EXPECT_GT(behind_out.bytes().size(), 100000u);
    EXPECT_TRUE(behind_out.bytes() == in_line_out.bytes()) << seed;
  }
}


// Behind, a refused write shows in failed() a block or two later, and what
// the sink throws comes back to the thread that collects the symbols; the
// coder then starts the next stream afresh.
TEST(LzhEncode, BlocksWrittenBehindReportFailuresAndThrows) {
  auto coder = std::make_unique<lzh_block_coder>();
  {
    qobtest::limited_sink full(5000, false);
    coder->start_behind(full);
    emit_mixed(*coder, 4);
    coder->finish();
    EXPECT_TRUE(coder->failed());
  }
  {
    qobtest::limited_sink throwing(5000, true);
    coder->start_behind(throwing);
    EXPECT_THROW(
        {
          emit_mixed(*coder, 5);
          coder->finish();
        },
        std::runtime_error);
  }
  {
    qobtest::limited_sink stopped(5000, false);
    coder->start_behind(stopped);
    emit_mixed(*coder, 6);
    coder->stop();  // left unfinished, as after a break
  }
  memory_sink in_line_out, behind_out;
  coder->start(in_line_out);
  emit_mixed(*coder, 7);
  coder->finish();
  coder->start_behind(behind_out);
  emit_mixed(*coder, 7);
  coder->finish();
  EXPECT_TRUE(behind_out.bytes() == in_line_out.bytes());
}

// Literal counts in Fibonacci proportion need a 17-bit code: the block
// coder reports the one unit of excess and still writes a stream that
// decodes to the same literals.
TEST(LzhEncode, DeepLiteralCodeIsLimitedAndStillDecodes) {
  std::vector<unsigned> fib = {1, 1};
  while (fib.size() < 18) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  std::string expected;
  for (size_t s = 0; s < fib.size(); ++s) expected += std::string(fib[s], static_cast<char>('A' + s));
  memory_sink out;
  auto coder = std::make_unique<lzh_block_coder>();
  testing::internal::CaptureStderr();
  coder->start(out);
  for (char c : expected) coder->emit_symbol(static_cast<uint8_t>(c), 0);
  coder->finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "17");
  std::string packed(out.bytes().begin(), out.bytes().end());
  EXPECT_TRUE(decode(packed) == expected);
}

// One encoder for several files, as the add command keeps it.
TEST(LzhEncode, LaterFilesStartAfresh) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the text\n";
  lzh_encoder encoder;
  auto encode_again = [&](const std::string& input) {
    memory_source in(input.data(), input.size());
    memory_sink out;
    EXPECT_EQ(encoder.encode(in, out).status, codec_status::ok);
    return std::string(out.bytes().begin(), out.bytes().end());
  };
  std::string first = encode_again(text);
  EXPECT_EQ(first, encode(text));
  encode_again(std::string(20000, 'z'));
  EXPECT_EQ(encode_again(text), first);
}

// A stream that takes no bytes (a full disk) is the encoder's result, not
// the end of the run; the encoder stops soon after instead of compressing
// the rest of the file for nothing, and the next file starts afresh.
TEST(LzhEncode, AFailedWriteIsTheResult) {
  std::string path = testing::TempDir() + "lzh_readonly";
  std::fclose(std::fopen(path.c_str(), "wb"));
  std::mt19937 rng(5);
  std::string noise(2000000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  FILE* in = file_with(noise);
  FILE* unwritable = std::fopen(path.c_str(), "rb");
  lzh_encoder encoder;
  file_source source(in);
  file_sink sink(unwritable);
  EXPECT_EQ(encoder.encode(source, sink).status, codec_status::write_error);
  EXPECT_LT(std::ftell(in), 200000);
  std::fclose(in);
  std::fclose(unwritable);
  const std::string after = "after the failure";
  memory_source again(after.data(), after.size());
  memory_sink out;
  EXPECT_EQ(encoder.encode(again, out).status, codec_status::ok);
  EXPECT_TRUE(decode(std::string(out.bytes().begin(), out.bytes().end())) == after);
}

// A file that cannot be read is a failure, not a shorter file: the same
// result as method 1 gives, for the add command to report.
TEST(LzhEncode, AFailedReadIsTheResult) {
  std::string path = testing::TempDir() + "lzh_writeonly";
  FILE* unreadable = std::fopen(path.c_str(), "wb");
  ASSERT_NE(unreadable, nullptr);
  file_source source(unreadable);
  memory_sink out;
  EXPECT_EQ(lzh_encoder().encode(source, out).status, codec_status::read_error);
  std::fclose(unreadable);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string random_bytes(size_t n, unsigned seed, unsigned alphabet) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % alphabet);
  return s;
}

// Every kind of input comes back whole through the decoder, with the same
// CRC on both sides.
TEST(LzhEncode, RoundTripsThroughTheDecoder) {
  std::string source = file_bytes(QOB_SOURCE_DIR "/src/codecs/lzh_match.cpp");
  std::string program = file_bytes(QOB_BINARY);
  ASSERT_GT(source.size(), 5000u);
  ASSERT_GT(program.size(), 100000u);
  std::string runs;
  for (int i = 0; i < 300; ++i) runs += std::string(static_cast<size_t>(1 + i * 53 % 1000), static_cast<char>("ab\0\xff"[i % 4]));
  std::string sources;
  for (const char* f :
       {"lzh_encode.cpp", "lzh_huffman.cpp", "lzh_decode.cpp", "lzw_encode.cpp", "lzw_decode.cpp"}) {
    sources += file_bytes(std::string(QOB_SOURCE_DIR "/src/codecs/") + f);
  }
  const std::pair<const char*, std::string> inputs[] = {
      {"empty", ""},
      {"one byte", "\xff"},
      {"two bytes", "zz"},
      {"window edge", random_bytes(8448, 1, 3)},
      {"window edge + 1", random_bytes(8449, 2, 3)},
      {"source text", source},
      {"several sources", sources + sources},
      {"program", program},
      {"random", random_bytes(100000, 3, 256)},
      {"small alphabet", random_bytes(70000, 4, 2)},
      {"long runs", runs},
      {"one long run", std::string(50000, '\0')},
  };
  for (const auto& [name, input] : inputs) {
    encoded e = encode_with_crc(input);
    EXPECT_EQ(e.crc, crc16_of(0, input.data(), input.size())) << name;
    decoded d = decode_with_crc(e.packed);
    EXPECT_EQ(d.plain.size(), input.size()) << name;
    EXPECT_TRUE(d.plain == input) << name;
    EXPECT_EQ(d.crc, e.crc) << name;
  }
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
  return h;
}

// The encoder's exact output on inputs that exercise every path of the match
// finder and the parser, pinned by digest: a faster encoder must write the
// same bytes.  (bench/lzh_same compares whole outputs on large corpora.)
TEST(LzhEncode, OutputBytesMatchPinnedDigests) {
  std::string runs;
  for (int i = 0; i < 400; ++i) runs += std::string(static_cast<size_t>(1 + i * 53 % 1000), "ab\0\xff"[i % 4]);
  std::string period3;
  for (int i = 0; i < 60000; ++i) period3.push_back("abc"[i % 3]);
  struct digest_case {
    const char* name;
    std::string input;
    uint64_t digest;
  };
  const digest_case cases[] = {
      {"random", letters(100000, 1, 256), 0xefe86106c9c27bd4u},
      {"two letters", letters(100000, 2, 2), 0x91ac343ca8f4f888u},
      {"four letters", letters(100000, 3, 4), 0x3a6180b0a0bd3d46u},
      {"runs", runs, 0xf686dc6cb91f491du},
      {"one run", std::string(40000, '\0'), 0xde01d1ca8e9a19d6u},
      {"period 3", period3, 0xff4c2ddf25de0bc9u},
      {"words", word_text(600000, 4), 0x54e81c5763f8555du},
      {"words 8191", word_text(8191, 5), 0x5c04bbcf4b028685u},
      {"words 8192", word_text(8192, 6), 0x1dbd372cb8f049efu},
      {"words 8193", word_text(8193, 7), 0x0d2dc55773ca4637u},
      {"words 8448", word_text(8448, 8), 0x88cfc38665f9b738u},
      {"words 8449", word_text(8449, 9), 0x731f428eaef7a0e8u},
      {"words 16641", word_text(16641, 10), 0x96459152beb8a687u},
  };
  for (const auto& c : cases) {
    std::string packed = encode(c.input);
    EXPECT_EQ(fnv1a(packed), c.digest) << c.name << " 0x" << std::hex << fnv1a(packed);
  }
}

}  // namespace
