// The extract command over compressed entries: methods 1 and 2 come back
// byte for byte into files, to standard output and through the test,
// damaged compressed data ends the run in order, and a decoder stays within
// its entry: it reads no more than the stored size and writes no more than
// the original size.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/crc16.h"
#include "codecs/lzh_decode_support.h"
#include "codecs/lzw_decode_support.h"
#include "e2e/extract_fixture.h"
#include "support/archive_writer.h"
#include "support/entry_data.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of some text\n";
  s.resize(n);
  return s;
}

struct sample {
  std::string name;
  std::string data;
};

std::vector<sample> samples() {
  return {{"empty.txt", ""},
          {"one.txt", "x"},
          {"text.txt", text(100000)},
          {"random.bin", random_bytes(70000, 7)},
          {"runs.bin", std::string(50000, '\0') + std::string(30000, 'z')}};
}

std::string announce(const std::string& shown) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "Qob:  %-12s -- ", shown.c_str());
  return buffer;
}

TEST(ExtractMethods, CompressedEntriesComeBackWhole) {
  for (uint8_t method : {1, 2}) {
    test_archive spec;
    for (const sample& s : samples()) {
      spec.entries.push_back(
          {.name = s.name, .data = encoded(method, s.data), .original = s.data, .method = method});
    }
    scratch_dir dir;
    write_file(dir / "save.qob", build_archive(spec).bytes);
    std::string m = "method " + std::to_string(method);

    std::string extracted, tested, printed;
    for (const sample& s : samples()) {
      extracted += announce(s.name) + "extracted\n";
      tested += announce(s.name) + "OK\n";
      printed += "\n\n********\n" + s.name + "\n********\n" + s.data;
    }
    run_result r = run_qob(dir, {"x", "save"});
    EXPECT_EQ(r.out, extracted + closing_line) << m;
    EXPECT_EQ(r.status, 0) << m;
    for (const sample& s : samples()) EXPECT_EQ(dir.read(s.name), s.data) << m << " " << s.name;

    r = run_qob(dir, {"xN", "save"});
    EXPECT_EQ(r.out, tested + "Qob:  Archive seems OK.\n" + closing_line) << m;
    // Standard output holds the stored bytes and their frames only.
    r = run_qob(dir, {"xp", "save"});
    EXPECT_TRUE(r.out == printed) << m;
    EXPECT_EQ(r.err, closing_line) << m;
  }
}

// A damaged stream either decodes to something whose CRC-16 fails or is
// refused by its decoder; the run ends in order with status 1 either way.
TEST(ExtractMethods, DamagedCompressedDataEndsInOrder) {
  std::string data = text(60000);
  for (uint8_t method : {1, 2}) {
    std::string packed = encoded(method, data);
    for (size_t at : {size_t{0}, size_t{1}, size_t{7}, packed.size() / 3, packed.size() / 2,
                      packed.size() - 2}) {
      for (bool truncate : {false, true}) {
        std::string damaged = packed;
        if (truncate) {
          damaged.resize(at);
        } else {
          damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        }
        test_archive spec{.entries = {{.name = "t.txt",
                                       .data = damaged,
                                       .original = data,
                                       .method = method,
                                       .packed_size = packed.size()}}};
        built_archive a = build_archive(spec);
        // A truncated stream ends the file: nothing follows its data.
        if (truncate) truncate_archive(a, a.data_pos[0] + damaged.size());
        scratch_dir dir;
        write_file(dir / "save.qob", a.bytes);
        std::string label = "method " + std::to_string(method) +
                            (truncate ? " cut at " : " byte ") + std::to_string(at);
        for (const char* command : {"xN", "x", "xSO"}) {
          // xSO replaces an old file, which stays whole if the new one fails.
          const bool replacing = std::string(command) == "xSO";
          if (replacing) write_file(dir / "t.txt", "old");
          run_result r = run_qob(dir, {command, "save"}, {.timeout_seconds = 20});
          EXPECT_EQ(r.status, 1) << command << " " << label << "\n" << r.out;
          EXPECT_TRUE(r.out.starts_with(announce("t.txt"))) << command << " " << label;
          EXPECT_TRUE(r.out.ends_with(closing_line)) << command << " " << label;
          // What stays on the disk is whole or reported as corrupted, and
          // nothing else stays.
          EXPECT_TRUE(!dir.exists("t.txt") || dir.read("t.txt") == data ||
                      (replacing && dir.read("t.txt") == "old") ||
                      r.out.find("Bad CRC") != std::string::npos)
              << command << " " << label << "\n"
              << r.out;
          EXPECT_EQ(extract_test::tree(dir.path()).size(), dir.exists("t.txt") ? 2u : 1u)
              << command << " " << label;
        }
      }
    }
  }
}

// A method-2 block whose code-length code is the single symbol 19, which
// no code of 19 symbols has.
std::string bad_table_lzh_stream() {
  lzhtest::bit_sink out;
  out.put(16, 1);
  out.put(5, 0);
  out.put(5, 19);
  return out.bytes() + std::string(64, '\xFF');
}

// Streams no encoder writes, which their decoders refuse: the run ends at
// once with the decoder's own text, and x leaves no part of the file.
TEST(ExtractMethods, StreamsNoEncoderWritesEndTheRunWithTheirDecodersTexts) {
  struct refused_case {
    uint8_t method;
    std::string stream;
    std::string fatal;
  } cases[] = {
      {1, lzwtest::looping_stream(), "Qob:  FATAL:  Stack overflow in lzd().\n"},
      {2, bad_table_lzh_stream(), "Qob:  FATAL:  Bad decode table\n"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    test_archive spec{.entries = {{.name = "t.txt", .data = c.stream, .original = text(100000),
                                   .method = c.method},
                                  {.name = "u.txt", .data = "next entry\n"}}};
    scratch_dir dir;
    write_file(dir / "save.qob", build_archive(spec).bytes);
    for (const char* command : {"xN", "x"}) {
      run_result r = run_qob(dir, {command, "save"});
      EXPECT_EQ(r.out, announce("t.txt") + c.fatal + closing_line) << command;
      EXPECT_EQ(r.status, 1) << command;
    }
    EXPECT_FALSE(dir.exists("t.txt"));
    EXPECT_FALSE(dir.exists("u.txt"));
  }
}

const std::string truncated_text = "Qob:  ERROR:  File t.txt:  stored data is truncated.\n";

// A stored size cut short: a decoder that read on into the next entry's
// bytes would restore the entry whole, and the test would pass it, while a
// pack (which copies the stored size) would then break it.  Now the test
// reports the entry, before and after a pack alike, and x leaves no file.
TEST(ExtractMethods, StoredSizeCutShortIsReported) {
  std::string data = text(30000);
  for (uint8_t method : {1, 2}) {
    std::string packed = encoded(method, data);
    for (size_t cut : {size_t{1}, size_t{2}, packed.size() / 2}) {
      std::string label = "method " + std::to_string(method) + " cut by " + std::to_string(cut);
      SCOPED_TRACE(label);
      test_archive spec{.entries = {{.name = "t.txt",
                                     .data = packed,
                                     .original = data,
                                     .method = method,
                                     .packed_size = packed.size() - cut},
                                    {.name = "u.txt", .data = "next entry\n"}}};
      scratch_dir dir;
      write_file(dir / "save.qob", build_archive(spec).bytes);
      // A test that found damage never calls the archive OK.
      const std::string tested =
          announce("t.txt") + truncated_text + announce("u.txt") + "OK\n" + closing_line;
      run_result r = run_qob(dir, {"xN", "save"});
      EXPECT_EQ(r.out, tested);
      EXPECT_EQ(r.status, 1);

      r = run_qob(dir, {"x", "save"});
      EXPECT_EQ(r.out, announce("t.txt") + truncated_text + announce("u.txt") + "extracted\n" +
                           closing_line);
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(dir.exists("t.txt"));
      EXPECT_EQ(dir.read("u.txt"), "next entry\n");

      // What the pack keeps is what the test saw.
      ASSERT_EQ(run_qob(dir, {"P", "save"}).status, 0);
      r = run_qob(dir, {"xN", "save"});
      EXPECT_EQ(r.out, tested);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// A stream that decodes to far more than its entry's original size (here 16
// MiB from an entry that says 10 bytes): only those 10 bytes are written,
// the entry fails like a truncated one, and x removes what it wrote, so
// the disk never fills past the free-space check made for 10 bytes.
TEST(ExtractMethods, StreamLongerThanTheOriginalSizeIsStopped) {
  const std::string data(16 << 20, 'z');
  for (uint8_t method : {1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    test_archive spec{.entries = {{.name = "t.txt",
                                   .data = encoded(method, data),
                                   .method = method,
                                   .data_crc = crc16_of(0, data.data(), 10),
                                   .orig_size = 10}}};
    scratch_dir dir;
    write_file(dir / "save.qob", build_archive(spec).bytes);
    for (const char* command : {"xN", "x"}) {
      run_result r = run_qob(dir, {command, "save"});
      EXPECT_TRUE(r.out.starts_with(announce("t.txt") + truncated_text)) << command << r.out;
      EXPECT_EQ(r.status, 1) << command;
    }
    EXPECT_FALSE(dir.exists("t.txt"));
    run_result r = run_qob(dir, {"xp", "save"});
    EXPECT_EQ(r.out, "\n\n********\nt.txt\n********\n" + data.substr(0, 10) + truncated_text);
    EXPECT_EQ(r.status, 1);
  }
}

// Printed quietly into a file, an entry of any method is the stored file
// byte for byte: nothing of the run's own text lands in it.
TEST(ExtractMethods, QuietPrintingIntoAFileIsTheFileItself) {
  std::string data = random_bytes(20000, 9) + "\n--------------------------------------\n" + text(5000);
  for (uint8_t method : {0, 1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    test_archive spec{.entries = {{.name = "f.bin",
                                   .data = method == 0 ? data : encoded(method, data),
                                   .original = data,
                                   .method = method}}};
    scratch_dir dir;
    write_file(dir / "save.qob", build_archive(spec).bytes);
    std::string command = "cd '" + dir.path().string() + "' && TZ=UTC '" + qob_binary() +
                          "' xpq save f.bin > out 2> err";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(dir.read("out") == data);
    EXPECT_EQ(dir.read("err"), closing_line);
  }
}

}  // namespace
