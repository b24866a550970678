// qob ah of files large enough for the match finder to run ahead on
// threads: the archive is byte for byte the one a single thread writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/corpus.h"
#include "support/datagen.h"

using namespace qobtest;
using namespace addtest;

namespace {

// The threshold above which one file's matches are found ahead.
constexpr size_t threshold = 8 << 20;

std::string repeating(size_t n, size_t period) {
  const std::string unit = incompressible(period, 77);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = unit[i % period];
  return s;
}

TEST(AddOneBigFile, ArchiveWithThreadsIsTheArchiveOfOneThread) {
  const std::string text = corpus("/usr/include", threshold + (1 << 20), is_header);
  const std::string binary = corpus("/usr/lib", threshold + 5 * 8192, is_shared_library);
  if (text.size() <= threshold || binary.size() <= threshold) GTEST_SKIP() << "corpora too small here";
  std::string mixed;
  for (size_t at = 0; mixed.size() < threshold; at += 250000) {
    mixed += text.substr(at, 250000) + binary.substr(at, 250000) + std::string(5000, '\0');
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.h", text},
      {"binary.so", binary},
      {"at.thr", mixed.substr(0, threshold)},
      {"above.thr", mixed.substr(0, threshold) + "x"},
      {"period.bin", repeating(threshold + 4097, 1000)},
  };
  std::string archives[2];
  for (int i = 0; i < 2; ++i) {
    scratch_dir dir;
    std::vector<std::string> args = {"ah", "big"};
    time_t when = 1600000000;
    for (const auto& [name, bytes] : files) {
      set_mtime(dir.write(name, bytes), when += 100);
      args.push_back(name);
    }
    run_options o;
    o.env["QOB_THREADS"] = i == 0 ? "1" : "6";
    o.timeout_seconds = 600;
    run_result r = run_qob(dir, args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    archives[i] = dir.read("big.qob");
  }
  EXPECT_GT(archives[0].size(), 1000u);
  EXPECT_TRUE(archives[0] == archives[1]);
}

}  // namespace
