// Breaks (SIGINT) and kills (SIGKILL) at random moments into the commands
// that write: whatever the moment, the run ends promptly with the right
// status and the archive (or the extracted files) stays whole.  The seeds
// are fixed; the moments still vary with the machine's speed.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "hardening/scenarios.h"
#include "hardening/trials.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace hardening;

namespace {

// Trials per command; QOB_INTERRUPT_TRIALS raises it for a longer search.
const int trials = [] {
  const char* v = std::getenv("QOB_INTERRUPT_TRIALS");
  int n = v && *v ? std::atoi(v) : 0;
  return n > 0 ? n : 24;
}();

struct case_ {
  const char* name;
  interrupt_scenario (*make)(int);
  unsigned seed;
};

const case_ break_cases[] = {{"add", add_scenario, 101},
                             {"extract", extract_scenario, 102},
                             {"delete", delete_scenario, 103},
                             {"comment", comment_scenario, 104},
                             {"pack", pack_scenario, 105}};

class BreakTrials : public testing::TestWithParam<case_> {};

TEST_P(BreakTrials, EndPromptlyAndKeepTheArchiveWhole) {
  interrupt_figures fig = run_interrupt_trials(GetParam().make(SIGINT), SIGINT, trials, GetParam().seed);
  // Prompt: within two seconds of the break even under the sanitizers.
  EXPECT_LT(fig.slowest_end, 2.0);
  // Many trials must actually interrupt a run, or they prove nothing.
  EXPECT_GE(fig.interrupted, trials / 3);
}

INSTANTIATE_TEST_SUITE_P(Commands, BreakTrials, testing::ValuesIn(break_cases),
                         [](const auto& info) { return std::string(info.param.name); });

const case_ kill_cases[] = {{"add", add_scenario, 201},
                            {"delete", delete_scenario, 202},
                            {"pack", pack_scenario, 203}};

class KillTrials : public testing::TestWithParam<case_> {};

TEST_P(KillTrials, LeaveAnArchiveThatReadsToItsEnd) {
  pack_kills_before_replacing = 0;
  interrupt_figures fig = run_interrupt_trials(GetParam().make(SIGKILL), SIGKILL, trials, GetParam().seed);
  EXPECT_GE(fig.interrupted, trials / 3);
  if (pack_kills_before_replacing) {
    std::printf("pack, signal 9: %d kills fell between linking the backup and replacing the archive\n",
                pack_kills_before_replacing);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, KillTrials, testing::ValuesIn(kill_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A break while the run waits for an answer at a prompt: standard input stays
// open with nothing typed, and the break must still end the run at once.
TEST(BreakAtPrompt, EndsTheRunWithStatusTwo) {
  struct prompt {
    const char* name;
    std::vector<std::string> args;
  };
  qobtest::scratch_dir d;
  qobtest::write_file(d / "f.txt", "some text\n");
  qob_ok(d.path(), {"a", "arch", "f.txt"});
  const prompt prompts[] = {{"comment", {"c", "arch"}}, {"overwrite", {"xS", "arch"}}};
  int tried = 0;
  for (const auto& p : prompts) {
    for (int delay_ms : {50, 200, 400}) {
      SCOPED_TRACE(std::string(p.name) + " after " + std::to_string(delay_ms) + " ms");
      child_result r = run_child(p.args, {.cwd = d.path(), .timeout_seconds = 20, .signal_number = SIGINT,
                                          .signal_after = std::chrono::milliseconds(delay_ms),
                                          .input_stays_open = true});
      ++tried;
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_TRUE(r.out.ends_with(qobtest::closing_line)) << r.out;
      EXPECT_LT(r.seconds, delay_ms / 1000.0 + 2.0);
    }
  }
  std::string why;
  EXPECT_TRUE(tests_ok(d / "arch.qob", why)) << why;
  std::printf("breaks at prompts: %d trials\n", tried);
}

}  // namespace
