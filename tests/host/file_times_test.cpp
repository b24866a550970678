/*
 * Checks how a file's modification time and a pair of packed 16-bit date and time words turn into
 * each other. One test dates an open stream and reads the result back both through stat and
 * through get_file_time; another dates a closed file with set_mtime and checks the words read from
 * it. The last one goes from words to a file_stamp and back without a file, then compares a file
 * dated with odd words against the unpacked stamp. Expected words come from dos_date and dos_time,
 * and the times in the first two tests are local.
 */
#include "host/file_times.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "support/run_qob.h"

using qobtest::scratch_dir;

namespace {

// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 2021-03-04 gives
// 41 << 9 | 3 << 5 | 4 = 0x5264. Ranges are not checked; seven bits of year reach 2107.
constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are stored halved, so 58 and 59 both give 29; 05:06:08 gives 0x28C4.
constexpr uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Sets the file's modification time to the local time given.
void set_mtime(const std::string& path, int year, int month, int day, int h, int m, int s) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // -1 lets mktime work out daylight saving for the date; 0 could move a summer time by an hour.
  t.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(FileTime, SetTimeIsKeptAfterClose) {
  scratch_dir dir;
  std::string path = (dir / "dated").string();
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // Still buffered when the time is set: the flush must come first.
  std::fputs("some bytes", f);
  const uint16_t date = dos_date(2021, 3, 4);
  const uint16_t time = dos_time(5, 6, 8);
  EXPECT_TRUE(set_file_time(f, date, time));
  std::fclose(f);

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // "some bytes" is 10 characters long, so the buffered text did reach the file.
  EXPECT_EQ(st.st_size, 10);
  struct tm t;
  localtime_r(&st.st_mtim.tv_sec, &t);
  EXPECT_EQ(t.tm_year + 1900, 2021);
  EXPECT_EQ(t.tm_mon + 1, 3);
  EXPECT_EQ(t.tm_mday, 4);
  EXPECT_EQ(t.tm_hour, 5);
  EXPECT_EQ(t.tm_min, 6);
  EXPECT_EQ(t.tm_sec, 8);

  f = std::fopen(path.c_str(), "rb");
  uint16_t d = 0, tm = 0;
  EXPECT_TRUE(get_file_time(f, d, tm));
  EXPECT_EQ(d, date);
  EXPECT_EQ(tm, time);
  std::fclose(f);
}

TEST(FileTime, GetRoundsOddSecondsDownAndClampsBefore1980) {
  // 0x0021 in the last row is 1 << 5 | 1, the first of January 1980.
  struct {
    int year, month, day, h, m, s;
    uint16_t date, time;
  } cases[] = {
      {2001, 12, 31, 23, 59, 59, dos_date(2001, 12, 31), dos_time(23, 59, 58)},
      {1980, 1, 1, 0, 0, 1, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {1979, 12, 31, 23, 59, 58, dos_date(1980, 1, 1), 0},
      {1970, 6, 1, 12, 0, 0, 0x0021, 0},
  };
  scratch_dir dir;
  std::string path = dir.write("f", "x").string();
  for (auto c : cases) {
    set_mtime(path, c.year, c.month, c.day, c.h, c.m, c.s);
    FILE* f = std::fopen(path.c_str(), "rb");
    uint16_t d = 0, t = 0;
    EXPECT_TRUE(get_file_time(f, d, t));
    EXPECT_EQ(d, c.date) << c.year;
    EXPECT_EQ(t, c.time) << c.year;
    std::fclose(f);
  }
}

TEST(FileTime, UnpackedStampIsTheTimeThePackedWordsSet) {
  struct {
    uint16_t date, time;
  } cases[] = {
      {dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {dos_date(2021, 3, 4), dos_time(5, 6, 8)},
      {dos_date(2000, 2, 29), dos_time(23, 59, 58)},
      {dos_date(2107, 12, 31), dos_time(23, 59, 58)},
  };
  for (const auto& c : cases) {
    const file_stamp stamp = unpack_file_time(c.date, c.time);
    ASSERT_TRUE(stamp.valid);
    EXPECT_EQ(stamp.nanoseconds, 0);
    uint16_t date = 0, time = 0;
    EXPECT_TRUE(pack_file_time(stamp.seconds, date, time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  // Words out of range (month 0, day 0, hour 31) are normalized as the
  // setting normalizes them: dating a file either way gives one time.
  scratch_dir dir;
  std::string path = (dir / "dated").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Year 2021 with month 0 and day 0; in the time word, 31 in the seconds field means 62 seconds.
  const uint16_t odd_date = static_cast<uint16_t>(41 << 9);
  const uint16_t odd_time = static_cast<uint16_t>(31 << 11 | 63 << 5 | 31);
  ASSERT_TRUE(set_file_time(f, odd_date, odd_time));
  std::fclose(f);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const file_stamp odd = unpack_file_time(odd_date, odd_time);
  ASSERT_TRUE(odd.valid);
  EXPECT_EQ(st.st_mtim.tv_sec, odd.seconds);
}
