// Free space: only drive 0, the file system of the current directory,
// exists here; its fragment size stands for the cluster size.

#include "host/disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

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
