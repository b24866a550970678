// File times on a POSIX host: the packed DOS words are local time with two-second steps; the
// host keeps nanoseconds since the epoch.  Reading rounds odd seconds down
// and clamps to the range the words can hold (1980-01-01 00:00:00 to
// 2107-12-31 23:59:58).  Setting writes the modification time only and
// leaves the access time alone.

#include "host/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

constexpr int first_year = 1980;
constexpr int last_year = first_year + 127;

constexpr uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - first_year) << 9 | month << 5 | day);
}
constexpr uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

}  // namespace

bool get_file_time(stream s, uint16_t& date, uint16_t& time) {
  struct stat st;
  if (s == nullptr || fstat(fileno(s), &st) != 0) return false;
  return pack_file_time(st.st_mtim.tv_sec, date, time);
}

bool pack_file_time(int64_t seconds, uint16_t& date, uint16_t& time) {
  struct tm t;
  const time_t when = static_cast<time_t>(seconds);
  if (localtime_r(&when, &t) == nullptr) return false;
  const int year = t.tm_year + 1900;
  if (year < first_year) {
    date = pack_date(first_year, 1, 1);
    time = 0;
  } else if (year > last_year) {
    date = pack_date(last_year, 12, 31);
    time = pack_time(23, 59, 58);
  } else {
    date = pack_date(year, t.tm_mon + 1, t.tm_mday);
    // A leap second (60) still fits the five bits of seconds / 2.
    time = pack_time(t.tm_hour, t.tm_min, t.tm_sec);
  }
  return true;
}

file_stamp unpack_file_time(uint16_t date, uint16_t time) {
  struct tm t = {};
  t.tm_year = (date >> 9) + first_year - 1900;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  errno = 0;
  const time_t when = mktime(&t);
  file_stamp stamp;
  if (when == static_cast<time_t>(-1) && errno != 0) return stamp;
  stamp.seconds = when;
  stamp.valid = true;
  return stamp;
}

bool set_file_time(stream s, uint16_t date, uint16_t time) {
  if (s == nullptr) return false;
  const file_stamp stamp = unpack_file_time(date, time);
  if (!stamp.valid) {
    // Buffered output written after the date was set would change it again.
    std::fflush(s);
    return false;
  }
  return set_file_stamp(s, stamp);
}

file_stamp get_file_stamp(stream s) {
  file_stamp stamp;
  struct stat st;
  if (s == nullptr || fstat(fileno(s), &st) != 0) return stamp;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  stamp.valid = true;
  return stamp;
}

bool set_file_stamp(stream s, const file_stamp& stamp) {
  if (!stamp.valid || s == nullptr) return false;
  std::fflush(s);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = stamp.nanoseconds;
  return futimens(fileno(s), times) == 0;
}
