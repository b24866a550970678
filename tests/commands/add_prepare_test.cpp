// The workers of the add command: what they code is what the writer's own
// coding writes, they hold no more memory than the budget, and what they
// leave (too large, no room left, not wanted) is marked for the writer.

#include "commands/add_prepare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "support/datagen.h"
#include "support/run_qob.h"

namespace {

using qobtest::scratch_dir;

// What one thread codes from the file at path: the bytes, and whether they
// came out no smaller than the file.
struct coded_alone {
  std::vector<uint8_t> bytes;
  uint16_t crc;
};

coded_alone code_alone(uint8_t method, const std::filesystem::path& path) {
  file in(std::fopen(path.c_str(), "rb"));
  encoder_set encoders;
  memory_sink sink;
  crc16 crc;
  EXPECT_EQ(code_data(encoders, method, in.get(), sink, crc), copy_ok);
  return {sink.bytes(), crc.value()};
}

TEST(FilePreparer, CodesAsOneThreadAndStoresWhatDoesNotShrink) {
  scratch_dir d;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.txt", qobtest::word_text(200000, 4)},
      {"zeros.bin", std::string(50000, '\0')},
      {"empty.txt", ""},
      {"random.bin",
       [] {
         std::string s(70000, '\0');
         qobtest::xorshift rng{99};
         for (char& c : s) c = static_cast<char>(rng());
         return s;
       }()},
  };
  for (const auto& [name, bytes] : files) d.write(name, bytes);
  for (uint8_t method : {fmt::method_stored, fmt::method_lzw, fmt::method_lzh}) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::vector<std::unique_ptr<prepared_file>> ready;
    {
      file_preparer workers(4, method, {});
      for (const auto& [name, bytes] : files) {
        ready.push_back(std::make_unique<prepared_file>());
        ready.back()->host = (d / name).string();
        workers.submit(*ready.back());
      }
      for (auto& f : ready) f->done.wait();
    }
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      const coded_data& got = ready[i]->data;
      ASSERT_EQ(ready[i]->input.kind, input_kind::open);
      ASSERT_TRUE(got.coded);
      EXPECT_EQ(got.result, copy_ok);
      EXPECT_EQ(got.orig_size, static_cast<int64_t>(files[i].second.size()));
      const coded_alone alone = code_alone(method, d / files[i].first);
      const bool shrinks = alone.bytes.size() < files[i].second.size();
      EXPECT_EQ(got.stored_instead, method != fmt::method_stored && !shrinks);
      if (got.stored_instead) {
        EXPECT_EQ(got.compressed_size, alone.bytes.size());
        EXPECT_TRUE(std::string(got.bytes.begin(), got.bytes.end()) == files[i].second);
      } else {
        EXPECT_TRUE(got.bytes == alone.bytes);
        EXPECT_EQ(got.crc, alone.crc);
      }
    }
  }
}

// Files of the memory limit and more are left to the writer, and so are
// files for which the budget of all files in flight has no room left.
TEST(FilePreparer, LeavesLargeFilesAndFilesBeyondTheBudgetToTheWriter) {
  scratch_dir d;
  d.write("huge.bin", std::string(in_memory_limit, 'x'));
  const size_t each = in_memory_limit - (size_t{1} << 20);
  const int fit = static_cast<int>(in_memory_budget / (each + 4096));
  for (int i = 0; i < fit + 2; ++i) d.write("f" + std::to_string(i), std::string(each, 'y'));
  std::vector<std::unique_ptr<prepared_file>> ready;
  file_preparer workers(3, fmt::method_lzw, {});
  auto submit = [&](const std::string& name) {
    ready.push_back(std::make_unique<prepared_file>());
    ready.back()->host = (d / name).string();
    workers.submit(*ready.back());
    return ready.back().get();
  };
  prepared_file* huge = submit("huge.bin");
  for (int i = 0; i < fit + 2; ++i) submit("f" + std::to_string(i));
  int coded = 0;
  for (auto& f : ready) {
    f->done.wait();
    coded += f->data.coded;
  }
  EXPECT_FALSE(huge->data.coded);
  EXPECT_FALSE(huge->data.started);
  // Nothing was released: exactly as many as the budget holds were coded.
  EXPECT_EQ(coded, fit);
  for (auto& f : ready) workers.release(*f);
  prepared_file* again = submit("f0");
  again->done.wait();
  EXPECT_TRUE(again->data.coded);
}

// u and n leave out files by their time: a worker does not code them.
TEST(FilePreparer, CodesOnlyWhatTheHintWants) {
  scratch_dir d;
  d.write("a.txt", qobtest::word_text(5000, 1));
  file_preparer workers(2, fmt::method_lzw, {});
  std::vector<std::unique_ptr<prepared_file>> ready;
  using when = coding_hint::when;
  for (coding_hint hint :
       {coding_hint{when::never}, coding_hint{when::always},
        coding_hint{when::newer, 0xFFFF, 0xFFFF}, coding_hint{when::newer, 0, 0}}) {
    ready.push_back(std::make_unique<prepared_file>());
    ready.back()->host = (d / "a.txt").string();
    ready.back()->hint = hint;
    workers.submit(*ready.back());
  }
  std::vector<bool> coded;
  for (auto& f : ready) {
    f->done.wait();
    coded.push_back(f->data.coded);
  }
  EXPECT_EQ(coded, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
