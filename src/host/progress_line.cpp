/*
 * Turns reported byte counts into a percentage redrawn in place. Each report passes the optional
 * test delay first, then the time gate, and is printed only if the percentage differs from shown_.
 * That field also tells erase() whether anything needs blanking, so repeated erasing writes
 * nothing.
 */
#include "host/progress_line.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/settings.h"

namespace {

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto update_gap = std::chrono::milliseconds(250);
// "100%" is the widest percentage.
constexpr char erase_text[] = "    \b\b\b\b";

// The rate a test holds reads down to; 0 when none is set.
uint64_t test_rate() {
  const char* text = std::getenv("QOB_TEST_READ_RATE");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long long rate = std::strtoull(text, &end, 10);
  // Trailing characters, as in "500k", disable the rate.
  return *end == '\0' ? rate : 0;
}

}  // namespace

// next_show_ is computed from start_, so start_ must stay declared before it.
progress_line::progress_line(uint64_t total, bool wanted)
    : total_(total),
      on_(wanted && total != 0 && terminals.out && quiet_level == 0),
      rate_(test_rate()),
      start_(clock::now()),
      next_show_(start_ + quiet_start) {}

void progress_line::at(uint64_t done) {
  if (!on_ && rate_ == 0) return;
  if (rate_ != 0) hold_to_rate(done);
  if (!on_) return;
  const clock::time_point now = clock::now();
  if (now < next_show_) return;
  next_show_ = now + update_gap;
  // A count past the total shows 100; 200 of 300 gives 0 + 20000 / 300 = 66.
  const uint64_t capped = done < total_ ? done : total_;
  // Two steps, so that no size the format holds overflows the product.
  const int percent = static_cast<int>(capped / total_ * 100 + capped % total_ * 100 / total_);
  if (percent != shown_) show(percent);
}

void progress_line::show(int percent) {
  std::printf("%3d%%\b\b\b\b", percent);
  std::fflush(stdout);
  shown_ = percent;
}

void progress_line::erase() {
  if (shown_ < 0) return;
  std::fputs(erase_text, stdout);
  std::fflush(stdout);
  shown_ = -1;
}

void progress_line::hold_to_rate(uint64_t done) {
  // Due times count from start_, so delays don't accumulate: at rate 1000, byte 3000 is due after
  // 3 seconds.
  const auto due = start_ + std::chrono::duration_cast<clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(done) / rate_));
  std::this_thread::sleep_until(due);
}
