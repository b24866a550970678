// Interoperability: streams written by lzh_encode are LH5 data, so a
// third-party LHA tool restores them from a minimal level-0 LHA archive that
// this test writes around them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "codecs/byte_io.h"
#include "codecs/crc16.h"
#include "codecs/lzh_encode.h"
#include "support/run_qob.h"

namespace {

// Wraps encoded data in a hand-built archive and has the external lhasa command unpack it, so an
// independent decoder judges the encoder. Each input goes through encode() and lha_archive(), is
// written to a scratch directory, extracted there and read back for comparison. The put helpers
// append header numbers low byte first, and the generators are seeded, so the inputs repeat from
// run to run.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One file in a level-0 LHA archive: header size, header checksum, method,
// sizes, DOS time and date, attribute, level, name, CRC-16, then the data
// and the archive's closing 0 byte.
std::string lha_archive(const std::string& name, const std::string& original, const std::string& packed) {
  // h starts at the method name; the size and checksum bytes put in front later count only h. Its
  // fixed fields take 22 bytes and the size is a single byte, so a name can have at most 233.
  std::string h = "-lh5-";
  put32(h, static_cast<uint32_t>(packed.size()));
  put32(h, static_cast<uint32_t>(original.size()));
  put16(h, 0x6000);  // 12:00:00
  // Years since 1980 start at bit 9 and the month at bit 5: 45 << 9 | 1 << 5 | 1.
  put16(h, 0x5A21);  // 2025-01-01
  h.push_back(0x20);
  h.push_back(0);
  h.push_back(static_cast<char>(name.size()));
  h += name;
  // Taken over the unpacked bytes, so it covers what the extractor restores.
  put16(h, crc16_of(0, original.data(), original.size()));
  unsigned sum = 0;
  for (char c : h) sum += static_cast<uint8_t>(c);
  std::string archive;
  archive.push_back(static_cast<char>(h.size()));
  archive.push_back(static_cast<char>(sum & 0xFF));
  return archive + h + packed + std::string(1, '\0');
}

std::string encode(const std::string& input) {
  memory_source in(input.data(), input.size());
  memory_sink out;
  lzh_encoder().encode(in, out);
  return {out.bytes().begin(), out.bytes().end()};
}

bool lhasa_installed() { return std::system("command -v lhasa >/dev/null 2>&1") == 0; }

std::string random_bytes(size_t n, unsigned seed, unsigned alphabet) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % alphabet);
  return s;
}

std::string sample_text(size_t n) {
  static const char* words[] = {"archive", "the", "file", "of", "compressed", "entry", "block",
                                "window", "match", "literal", "and", "stored", "header"};
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 13];
    s += rng() % 9 == 0 ? "\n" : " ";
  }
  s.resize(n);
  return s;
}

std::string read_file(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  // Differs from each test input, so a file that was not extracted fails even when the original is
  // empty.
  if (!f) return "<missing>";
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(LzhLhasa, LhasaRestoresEncodedFiles) {
  if (!lhasa_installed()) GTEST_SKIP() << "lhasa is not installed (apt-get install lhasa)";
  std::string mixed;
  // The text is the same in each round and recurs 3700 bytes back, with fresh noise between the
  // copies.
  for (int i = 0; i < 40; ++i) mixed += sample_text(3000) + random_bytes(700, static_cast<unsigned>(i), 256);
  std::string runs;
  for (int i = 0; i < 200; ++i) runs += std::string(static_cast<size_t>(1 + i * 37 % 900), static_cast<char>(i % 5));
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"one", "a"},
      {"short", "abcabcabcabd"},
      {"text", sample_text(60000)},
      {"binary", random_bytes(50000, 5, 7)},
      {"random", random_bytes(40000, 6, 256)},
      {"runs", runs},
      {"mixed", mixed},
  };
  qobtest::scratch_dir dir;
  for (const auto& [name, original] : files) {
    std::string archive = dir.write(std::string(name) + ".lzh", lha_archive(name, original, encode(original))).string();
    // Changing directory first makes the extracted file land in the scratch directory, where it is
    // read back.
    std::string cmd = "cd '" + dir.path().string() + "' && lhasa xqf '" + archive + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
    std::string restored = read_file((dir / name).string());
    EXPECT_EQ(restored.size(), original.size()) << name;
    // Compared as a bool, so a mismatch prints the name and not both strings.
    EXPECT_TRUE(restored == original) << name;
  }
}

}  // namespace
