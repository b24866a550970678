/*
 * Runs prterror at quiet levels 0 to 3 and compares the captured standard output with the text for
 * each severity. Severities that return are run in the test's own process through a helper, while
 * calls that end the run go through death tests, which match the output of a child process. The
 * quiet level is a global, so code that changes it in this process sets it back to 0.
 */
#include "core/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/settings.h"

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
  // The statement runs in a child process, so neither the redirected output nor the quiet level of
  // 3 reaches later tests.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        quiet_level = 3;
        prterror('f', "gone\n");
      },
      testing::ExitedWithCode(1), "Qob:  FATAL:  gone\n-+\nWinQOB done");
}

TEST(Prterror, UnknownSeverityIsAnInternalError) {
  // The ^ makes the internal error the first thing printed, so the caller's text can't have come
  // out before it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        prterror('z', "never shown\n");
      },
      testing::ExitedWithCode(1), "^Qob:  FATAL:  Internal error.\n-+\nWinQOB done");
}

TEST(Prterror, PutTextIgnoresTheQuietLevel) {
  quiet_level = 3;
  testing::internal::CaptureStdout();
  put_text("\n******\n");
  // A null pointer is accepted and prints nothing.
  put_text(nullptr);
  quiet_level = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n******\n");
}

}  // namespace
