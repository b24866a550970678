#include "front/prterror.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

std::string report(int level, char severity, const char* text) {
  quiet_level = static_cast<int16_t>(level);
  testing::internal::CaptureStdout();
  prterror(severity, "%s", text);
  quiet_level = 0;
  return testing::internal::GetCapturedStdout();
}

TEST(Prterror, QuietLevelHidesOneSeverityMore) {
  struct row {
    char severity;
    const char* shown;
    bool visible[4];  // at quiet levels 0 to 3
  } rows[] = {
      {'m', "Qob:  x\n", {true, false, false, false}},
      {'M', "x\n", {true, false, false, false}},
      {'w', "Qob:  WARNING:  x\n", {true, true, false, false}},
      {'e', "Qob:  ERROR:  x\n", {true, true, true, false}},
      {'F', "Qob:  FATAL:  x\n", {true, true, true, true}},
  };
  for (const auto& r : rows) {
    for (int level = 0; level < 4; ++level) {
      EXPECT_EQ(report(level, r.severity, "x\n"), r.visible[level] ? r.shown : "")
          << r.severity << " at level " << level;
    }
  }
}

// The death tests' children report on standard output; they route it to
// standard error, where the death test can read it.
TEST(Prterror, FatalEndsTheRunWithStatusOneWhateverTheQuietLevel) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        quiet_level = 3;
        prterror('f', "gone\n");
      },
      testing::ExitedWithCode(1), "Qob:  FATAL:  gone\n-+\nWinQOB done");
}

TEST(Prterror, UnknownSeverityIsAnInternalError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        prterror('z', "never shown\n");
      },
      testing::ExitedWithCode(1), "^Qob:  FATAL:  Internal error.\n-+\nWinQOB done");
}

TEST(Memory, ParseNumber) {
  EXPECT_EQ(parse_number("0012"), 12u);
  EXPECT_EQ(parse_number(""), 0u);
  EXPECT_EQ(parse_number("4294967296"), 0u);  // modulo 2^32
  EXPECT_EQ(parse_number("4294967295"), 4294967295u);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        parse_number("5k");
      },
      testing::ExitedWithCode(1), "Qob:  FATAL:  Invalid number 5k\n");
}

TEST(Prterror, PutTextIgnoresTheQuietLevel) {
  quiet_level = 3;
  testing::internal::CaptureStdout();
  put_text("\n******\n");
  put_text(nullptr);
  quiet_level = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n******\n");
}

// No heap grants these sizes.  AddressSanitizer aborts on such a request
// instead of failing it, so the test runs without it.
#if defined(__SANITIZE_ADDRESS__)
#define QOB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOB_ASAN 1
#endif
#endif

TEST(Memory, ExhaustionIsFatal) {
#ifdef QOB_ASAN
  GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
  volatile size_t huge = SIZE_MAX / 2;
  const char* report = "^Qob:  FATAL:  Ran out of memory.\n-+\nWinQOB done";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mem_alloc(huge);
      },
      testing::ExitedWithCode(1), report);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mem_realloc(mem_alloc(16), huge);
      },
      testing::ExitedWithCode(1), report);
  // The pool backs off by sixths, then gives up once below the request.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pool_alloc(huge);
      },
      testing::ExitedWithCode(1), report);
#endif
}

TEST(Memory, PoolBlocksFollowTheSizeRule) {
  // A request larger than what is left starts a block of its own size; a
  // small one then starts a 512-byte block, which serves until it is full.
  char* a = static_cast<char*>(pool_alloc(600));
  char* b = static_cast<char*>(pool_alloc(600));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, 600);
  std::memset(b, 2, 600);
  char* c = static_cast<char*>(pool_alloc(1));
  char* d = static_cast<char*>(pool_alloc(511));
  char* e = static_cast<char*>(pool_alloc(1));
  EXPECT_EQ(d, c + 1);
  EXPECT_NE(e, d + 511);
  EXPECT_EQ(pool_alloc(0), nullptr);
  EXPECT_STREQ(str_dup("abc"), "abc");
}

}  // namespace
