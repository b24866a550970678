// The four search slots over the host's directory search.

#include "names/nextfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/dir_search.h"
#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace {

// Each test runs inside its own scratch directory, so patterns can be relative. The cached
// listings are dropped before and after, because the same relative path means a different
// directory in the next test.
class NextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_cache_clear();
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // Go back before dir_ is destroyed, so the process is no longer working inside the scratch
    // directory by then.
    fs::current_path(old_);
    dir_cache_clear();
  }
  // Collects the rest of a search that an earlier call with 0 has started. Null ends the loop, so
  // a search that never returned null would hang here.
  std::vector<std::string> drain(int slot) {
    std::vector<std::string> out;
    while (char* p = nextfile(1, nullptr, slot)) out.emplace_back(p);
    return out;
  }
  qobtest::scratch_dir dir_;
  fs::path old_;
};

TEST_F(NextFile, ResultIsDirectoryPartAndHostNameAsOnTheDisk) {
  dir_.write("src/Main.C", "x");
  dir_.write("src/util.c", "x");
  dir_.write("src/Lib/x.h", "x");
  const std::vector<std::string> both = {"src/Main.C", "src/util.c"};
  nextfile(0, "src/*.*", 0);
  EXPECT_EQ(drain(0), both);
  EXPECT_EQ(nextfile(1, nullptr, 0), nullptr);
  nextfile(0, "SRC/*.*", 1);
  EXPECT_EQ(drain(1), both);
  nextfile(0, "./SRC/LIB/X.H", 1);
  EXPECT_EQ(drain(1), std::vector<std::string>{"./src/Lib/x.h"});
}

// An unmatched pattern comes back as its own single result, whether the directory is empty or
// absent, so a caller sees the name that failed.
TEST_F(NextFile, PatternMatchingNothingIsHandedBackOnce) {
  fs::create_directory("empty");
  nextfile(0, "empty/*.*", 0);
  EXPECT_EQ(drain(0), std::vector<std::string>{"empty/*.*"});
  nextfile(0, "missing/x*", 0);
  EXPECT_EQ(drain(0), std::vector<std::string>{"missing/x*"});
}

// The calls are interleaved on purpose: slot 0 must resume at "a/2" after the three other slots
// have moved.
TEST_F(NextFile, FourSlotsAreIndependent) {
  dir_.write("a/1", "x");
  dir_.write("a/2", "x");
  dir_.write("b/3", "x");
  dir_.write("c/4", "x");
  nextfile(0, "a/*.*", 0);
  nextfile(0, "b/*.*", 1);
  nextfile(0, "c/*.*", 2);
  nextfile(0, "a/2", 3);
  EXPECT_STREQ(nextfile(1, nullptr, 0), "a/1");
  EXPECT_STREQ(nextfile(1, nullptr, 3), "a/2");
  EXPECT_STREQ(nextfile(1, nullptr, 1), "b/3");
  EXPECT_STREQ(nextfile(1, nullptr, 2), "c/4");
  EXPECT_STREQ(nextfile(1, nullptr, 0), "a/2");
  EXPECT_EQ(nextfile(1, nullptr, 1), nullptr);
  EXPECT_EQ(nextfile(1, nullptr, 0), nullptr);
  EXPECT_EQ(nextfile(1, nullptr, 3), nullptr);
  // Starting a new pattern discards the old search.
  nextfile(0, "a/*.*", 0);
  EXPECT_STREQ(nextfile(1, nullptr, 0), "a/1");
  nextfile(0, "c/*.*", 0);
  EXPECT_EQ(drain(0), std::vector<std::string>{"c/4"});
}

TEST_F(NextFile, OverlongPathsNeverOverrunTheSlot) {
  // 255 characters fit the slot's buffer; 256 do not.
  std::string dir_name(200, 'd');
  dir_.write(dir_name + "/" + std::string(54, 'f'), "x");
  dir_.write(dir_name + "/" + std::string(55, 'g'), "x");
  nextfile(0, (dir_name + "/*.*").c_str(), 0);
  // 200 + 1 + 54 is 255 characters and is returned; the name one longer is skipped rather than
  // cut.
  EXPECT_EQ(drain(0), std::vector<std::string>{dir_name + "/" + std::string(54, 'f')});

  std::string long_pattern(300, 'p');
  nextfile(0, long_pattern.c_str(), 0);
  // A 300-character pattern gives null at once, unlike shorter unmatched patterns, which are
  // handed back.
  EXPECT_EQ(nextfile(1, nullptr, 0), nullptr);
  // find_slots is one past the last valid slot. Out-of-range slots give null both when continuing
  // and when starting a search.
  EXPECT_EQ(nextfile(1, nullptr, find_slots), nullptr);
  EXPECT_EQ(nextfile(0, "x", -1), nullptr);
}

}  // namespace
