// flock locks belong to an open file description: two opens of one file, even
// in one process, exclude each other, and a lock lasts while any descriptor
// of its description is open.  An exclusive lock is therefore kept through a
// duplicate descriptor listed here with the file's device and inode; a later
// open of the same file by this process is granted against that list instead
// of being locked (and waiting for itself).

#include "host/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/console.h"

namespace {

struct kept_lock {
  dev_t device;
  ino_t inode;
  int fd;  // the duplicate that holds the lock
};

std::vector<kept_lock> kept;

bool kept_exclusively(const struct stat& st) {
  for (const auto& k : kept) {
    if (k.device == st.st_dev && k.inode == st.st_ino) return true;
  }
  return false;
}

lock_result lock(int fd, lock_mode mode, bool wait) {
  struct stat st;
  if (fstat(fd, &st) != 0) return lock_result::unlocked;
  if (kept_exclusively(st)) return lock_result::locked;
  const int operation = (mode == lock_mode::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (wait) break_check();
    if (flock(fd, operation) == 0) break;
    if (errno == EWOULDBLOCK && !wait) return lock_result::busy;
    // The break handler is installed without SA_RESTART, so a break ends the
    // wait here and is acted on at the top of the loop.
    if (errno == EINTR) continue;
    // ENOLCK, EINVAL, EOPNOTSUPP: a file system without locks.
    return lock_result::unlocked;
  }
  if (mode == lock_mode::exclusive) {
    int holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (holder >= 0) kept.push_back({st.st_dev, st.st_ino, holder});
  }
  return lock_result::locked;
}

}  // namespace

lock_result try_lock_file(int fd, lock_mode mode) { return lock(fd, mode, false); }

lock_result wait_lock_file(int fd, lock_mode mode) { return lock(fd, mode, true); }

bool names_open_file(const char* path, int fd) {
  struct stat named, open;
  return stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}
