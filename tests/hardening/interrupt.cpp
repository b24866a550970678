#include "hardening/interrupt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>

#include "hardening/trials.h"
#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace hardening {

namespace {

std::vector<std::string> with_dir(std::vector<std::string> args, const fs::path& dir) {
  for (auto& a : args) {
    if (a.starts_with("@")) a = dir.string() + a.substr(1);
  }
  return args;
}

}  // namespace

interrupt_figures run_interrupt_trials(const interrupt_scenario& s, int signal_number, int trials,
                                       unsigned seed) {
  interrupt_figures fig;
  std::map<int, int> by_status;

  // Calibration: how long an uninterrupted run takes here, per command line
  // (the shortest of three, the first of which meets a cold cache).
  std::vector<double> full_run;
  for (const auto& cmd : s.commands) {
    double shortest = 1e9;
    for (int i = 0; i < 3; ++i) {
      qobtest::scratch_dir d;
      copy_tree(s.prepared, d.path());
      child_result r = run_child(with_dir(cmd, d.path()),
                                 {.cwd = d.path() / s.run_in, .input = s.input, .env = s.env, .timeout_seconds = 120});
      EXPECT_EQ(r.status, 0) << s.name << " uninterrupted: " << r.out << r.err;
      if (i == 0) {
        EXPECT_EQ(s.check(d.path(), r), "") << s.name << " uninterrupted";
      }
      shortest = std::min(shortest, r.seconds);
    }
    full_run.push_back(shortest);
  }

  // Start-up: the signal would meet only its default action before qob has
  // set up its break handling, so few delays should fall there.
  double start_up = 1e9;
  for (int i = 0; i < 3; ++i) {
    qobtest::scratch_dir d;
    start_up = std::min(start_up, run_child({"l", "none"}, {.cwd = d.path()}).seconds);
  }

  std::mt19937 rng(seed);
  for (int t = 0; t < trials || (fig.interrupted < trials / 3 && t < 4 * trials); ++t) {
    size_t which = static_cast<size_t>(t) % s.commands.size();
    std::vector<std::string> cmd = s.commands[which];
    // Most delays fall inside the run past its start-up; a few after its
    // end, where the signal must find nothing to break.
    double from = std::min(start_up * 0.8, full_run[which] * 0.5);
    std::uniform_real_distribution<double> pick(from, full_run[which] * 1.05);
    double delay = pick(rng);
    qobtest::scratch_dir d;
    copy_tree(s.prepared, d.path());
    child_result r = run_child(
        with_dir(cmd, d.path()),
        {.cwd = d.path() / s.run_in, .input = s.input, .env = s.env, .timeout_seconds = 60,
         .signal_number = signal_number,
         .signal_after = std::chrono::microseconds(static_cast<long>(delay * 1e6))});
    ++fig.trials;
    ++by_status[r.status];
    std::string trial = s.name + " trial " + std::to_string(t) + " (" + cmd[0] + ", signal after " +
                        std::to_string(static_cast<int>(delay * 1e6)) + " us, status " +
                        std::to_string(r.status) + ")";
    if (r.status == 0) {
      ++fig.finished;
    } else {
      ++fig.interrupted;
      fig.slowest_end = std::max(fig.slowest_end, r.seconds - delay);
    }
    EXPECT_FALSE(r.timed_out) << trial << ": did not end";
    EXPECT_FALSE(sanitizer_report(r.err)) << trial << "\n" << r.err;
    EXPECT_TRUE(s.statuses.count(r.status)) << trial << "\n" << r.out << r.err;
    // An orderly end, by the default handler or a command's own, prints the
    // closing line last.
    if (r.status == 1 || r.status == 2) {
      EXPECT_TRUE(r.out.size() >= qobtest::closing_line.size() &&
                  r.out.compare(r.out.size() - qobtest::closing_line.size(), std::string::npos,
                                qobtest::closing_line) == 0)
          << trial << ": no closing line at the end\n" << r.out;
    }
    EXPECT_EQ(s.check(d.path(), r), "") << trial;
  }
  std::string statuses;
  for (const auto& [status, n] : by_status) statuses += " " + std::to_string(status) + ":" + std::to_string(n);
  std::printf("%s, signal %d: %d trials, %d interrupted, %d finished first (statuses%s); "
              "slowest end %.3f s after the signal\n",
              s.name.c_str(), signal_number, fig.trials, fig.interrupted, fig.finished, statuses.c_str(),
              fig.slowest_end);
  return fig;
}

}  // namespace hardening
