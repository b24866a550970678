// Platform services on a POSIX host.
//
// File times: the packed DOS words are local time with two-second steps; the
// host keeps nanoseconds since the epoch.  Reading rounds odd seconds down
// and clamps to the range the words can hold (1980-01-01 00:00:00 to
// 2107-12-31 23:59:58).  Setting writes the modification time only and
// leaves the access time alone.
//
// Free space: only drive 0, the file system of the current directory,
// exists here; its fragment size stands for the cluster size.

#include "host/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host/hostfs.h"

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
  if (s == nullptr || s == null_output || fstat(fileno(s), &st) != 0) return false;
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

bool set_file_time(stream s, uint16_t date, uint16_t time) {
  if (s == nullptr || s == null_output) return false;
  // Buffered output written after the date was set would change it again.
  std::fflush(s);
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
  if (when == static_cast<time_t>(-1) && errno != 0) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return futimens(fileno(s), times) == 0;
}

uint32_t disk_free_bytes(int drive, uint32_t& bytes_per_cluster) {
  bytes_per_cluster = 0;
  if (drive != 0) return 0;
  // Our own buffered output counts against the free space it will take.
  std::fflush(nullptr);
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) return 0;
  constexpr uint64_t cap = 0xFFFFFFFFu;
  const uint64_t cluster = fs.f_frsize;
  bytes_per_cluster = static_cast<uint32_t>(std::min<uint64_t>(cluster, cap));
  const uint64_t clusters = fs.f_bavail;
  // Compared by division so the product cannot overflow 64 bits.
  if (cluster != 0 && clusters > cap / cluster) return static_cast<uint32_t>(cap);
  return static_cast<uint32_t>(clusters * cluster);
}

void truncate_file(stream s) {
  if (s == nullptr || s == null_output) return;
  std::fflush(s);
  const off_t at = ftello(s);
  // A failure has nothing to report: the file keeps its old tail, which no
  // entry points to.
  if (at >= 0 && ftruncate(fileno(s), at) != 0) return;
}

int rename_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(from);
  host_changed(to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // The file system has no atomic no-replace rename; a hard link refuses an
  // existing destination just as well.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return 0;
    unlink(to.c_str());
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  // Neither is available (a file system without hard links): check, then
  // rename, which leaves a short window for a racing creator.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return -1;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int link_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(to);
  return link(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int replace_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(from);
  host_changed(to);
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

file_stamp get_file_stamp(stream s) {
  file_stamp stamp;
  struct stat st;
  if (s == nullptr || s == null_output || fstat(fileno(s), &st) != 0) return stamp;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  stamp.valid = true;
  return stamp;
}

bool set_file_stamp(stream s, const file_stamp& stamp) {
  if (!stamp.valid || s == nullptr || s == null_output) return false;
  std::fflush(s);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = stamp.nanoseconds;
  return futimens(fileno(s), times) == 0;
}
