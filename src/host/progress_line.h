// The progress of one file's long work on a terminal: the percentage done,
// shown in place behind the file's "name -- " and gone before the final
// word, so the finished line reads as it would without it.
//
// Nothing shows in the first second of a file, nor ever unless standard
// output is a terminal and messages are on (no q): a pipe or a file gets the
// lines exactly as they always were.  The percentage is updated at most four
// times a second, and only when it changed, from the count of bytes read
// that the work's source reports (codecs/byte_io.h, counted_source), never
// from within a coder's loop.  It is written as four characters followed by
// four backspaces, so the cursor stays where the final word goes, and
// erased with four blanks and four backspaces.
//
// For tests, QOB_TEST_READ_RATE set to a number of bytes per second holds
// the reads reported to any progress line down to that rate, so that a
// small file takes the time a large one would.
#pragma once

#include <chrono>
#include <cstdint>

class progress_line {
 public:
  // total: the bytes the work reads in all; wanted: false where the output
  // is no line of progress (the stored data printed on standard output).
  explicit progress_line(uint64_t total, bool wanted = true);
  ~progress_line() { erase(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // done bytes of the total are read (a count that may start again from 0
  // when the work reads its input a second time).
  void at(uint64_t done);
  // Takes the percentage off the line, if one shows.  Called before the
  // file's final word or any message after its name.
  void erase();

 private:
  using clock = std::chrono::steady_clock;
  void show(int percent);
  void hold_to_rate(uint64_t done);

  uint64_t total_;
  bool on_;
  uint64_t rate_ = 0;  // bytes per second for tests; 0 not held
  clock::time_point start_;
  clock::time_point next_show_;
  int shown_ = -1;  // the percentage on the line, -1 none
};
