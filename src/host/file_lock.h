// Advisory locks on whole files: what one run of qob holds on an archive so
// that no other run changes it while this one reads or changes it (shared to
// read, exclusive to change).  They are flock locks on the open file, so the
// kernel ends them however the process ends, and they bind only programs that
// ask for them too.
#pragma once

#include <sys/types.h>

#include <vector>

enum class lock_mode { shared, exclusive };

enum class lock_result {
  locked,       // held, by this open of the file or by one the lock list keeps
  busy,         // another open of the file holds a lock in the way; nothing done
  unlocked,     // the file system keeps no locks: go on without one
  interrupted,  // a break ended the wait; nothing held
};

// The locks one run takes.  An exclusive lock is kept as long as the list
// (a duplicate descriptor holds it), also once the descriptor it was taken
// on is closed, so that a command may close its archive and open it again,
// to pack it or to comment it, without another run slipping in between.
// Either mode asked for a file that the list keeps exclusively is granted at
// once without a new lock (a second lock of this process on another open of
// the same file would wait for the first for ever).  One list per process:
// two would not know each other's locks.
class held_locks {
 public:
  held_locks() = default;
  ~held_locks();
  held_locks(const held_locks&) = delete;
  held_locks& operator=(const held_locks&) = delete;

  // Locks the file open on fd without waiting.
  // REQUIRES: this process holds no shared lock on the same file through
  // another open (the exclusive one would wait for it).
  lock_result try_lock(int fd, lock_mode mode) { return lock(fd, mode, false); }
  // As try_lock, but waits while the lock is busy; a break ends the wait
  // with interrupted.
  lock_result wait_lock(int fd, lock_mode mode) { return lock(fd, mode, true); }

 private:
  struct kept_lock {
    dev_t device;
    ino_t inode;
    int fd;  // the duplicate that holds the lock
  };
  lock_result lock(int fd, lock_mode mode, bool wait);

  std::vector<kept_lock> kept_;
};

// True when path names the file open on fd (the same device and inode); false
// once that file was removed, or replaced under the name (as a pack replaces
// an archive by renaming a new file over it).
bool names_open_file(const char* path, int fd);
