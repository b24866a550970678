// flock locks belong to an open file description: two opens of one file, even
// in one process, exclude each other, and a lock lasts while any descriptor
// of its description is open.  An exclusive lock is therefore kept through a
// duplicate descriptor listed with the file's device and inode; a later open
// of the same file by this process is granted against that list instead of
// being locked (and waiting for itself).

#include "host/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/console.h"

held_locks::~held_locks() {
  for (const kept_lock& k : kept_) close(k.fd);
}

lock_result held_locks::lock(int fd, lock_mode mode, bool wait) {
  struct stat st;
  if (fstat(fd, &st) != 0) return lock_result::unlocked;
  for (const kept_lock& k : kept_) {
    if (k.device == st.st_dev && k.inode == st.st_ino) return lock_result::locked;
  }
  const int operation = (mode == lock_mode::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (wait && break_pending()) return lock_result::interrupted;
    if (flock(fd, operation) == 0) break;
    if (errno == EWOULDBLOCK && !wait) return lock_result::busy;
    // The break handler is installed without SA_RESTART, so a break ends the
    // wait here and is seen at the top of the loop.
    if (errno == EINTR) continue;
    // ENOLCK, EINVAL, EOPNOTSUPP: a file system without locks.
    return lock_result::unlocked;
  }
  if (mode == lock_mode::exclusive) {
    int holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (holder >= 0) kept_.push_back({st.st_dev, st.st_ino, holder});
  }
  return lock_result::locked;
}

bool names_open_file(const char* path, int fd) {
  struct stat named, open;
  return stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}
