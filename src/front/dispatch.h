// Running one command line: the command it names, and the follow-ups that
// command asks for.
#pragma once

#include <new>

#include "core/report.h"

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
