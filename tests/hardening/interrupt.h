// Runs of one command interrupted by a signal at random moments: each trial
// copies a prepared directory, runs the command with the signal sent after
// a delay drawn from the length of an uninterrupted run, and checks what the
// run left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hardening/child.h"

namespace hardening {

struct interrupt_scenario {
  std::string name;
  std::shared_ptr<void> owner;     // keeps the prepared directory alive
  std::filesystem::path prepared;  // copied for each trial
  // The command lines, used in turn; an argument's leading "@" stands for
  // the trial's directory.
  std::vector<std::vector<std::string>> commands;
  std::string input;
  std::map<std::string, std::string> env;  // for every run, besides run_child's own
  std::string run_in;          // subdirectory to run in; empty: the top
  std::set<int> statuses;      // the statuses a run may end with
  // Looks at the trial's directory after the run; returns what is wrong, or
  // an empty text.
  std::function<std::string(const std::filesystem::path& dir, const child_result& r)> check;
};

struct interrupt_figures {
  int trials = 0;
  int finished = 0;      // ended with status 0 before the signal took effect
  int interrupted = 0;   // ended by the signal (any other status)
  double slowest_end = 0;  // longest time from the signal to the end, seconds
};

// Runs trials trials with signal_number, and more (up to four times as many)
// while fewer than a third of them interrupted a run: on a loaded machine the
// moments drift from the calibration, and runs that finish before the signal
// prove nothing.  Reports failures through gtest and prints the figures.
interrupt_figures run_interrupt_trials(const interrupt_scenario& s, int signal_number, int trials,
                                       unsigned seed);

}  // namespace hardening
