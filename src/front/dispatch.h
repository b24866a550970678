// Running one command line: the command it names, and the follow-ups that
// command asks for.
#pragma once

#include <new>

#include "core/report.h"

// The thread count a run uses: value (QOB_THREADS, or null when it is not
// set) when it is a decimal number from 1 to 1024, else processors.
unsigned thread_count_from(const char* value, unsigned processors);

// The whole program: never returns.
[[noreturn]] void qob_main(int argc, char** argv);

// Runs work; running out of memory anywhere in it ends the run with the
// fatal "Ran out of memory.".  What work leaves behind unwinds first (a
// half-written file is removed by its owner).
template <class Work>
void run_reporting_exhaustion(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    fatal("Ran out of memory.\n");
  }
}
