// Advisory locks on whole files: what one run of qob holds on an archive so
// that no other run changes it while this one reads or changes it (shared to
// read, exclusive to change).  They are flock locks on the open file, so the
// kernel ends them however the process ends, and they bind only programs that
// ask for them too.
#pragma once

enum class lock_mode { shared, exclusive };

enum class lock_result {
  locked,    // held, by this open of the file or by one this process keeps
  busy,      // another open of the file holds a lock in the way; nothing done
  unlocked,  // the file system keeps no locks: go on without one
};

// Locks the file open on fd without waiting.  An exclusive lock is kept until
// the process ends, also once fd is closed (a duplicate of fd holds it), so
// that a command may close its archive and open it again, to pack it or to
// comment it, without another run slipping in between.  Either mode asked
// for a file that this process keeps exclusively is granted at once without
// a new lock (a second lock of this process on another open of the same file
// would wait for the first for ever).
// REQUIRES: this process holds no shared lock on the same file through
// another open (the exclusive one would wait for it).
lock_result try_lock_file(int fd, lock_mode mode);

// As try_lock_file, but waits while the lock is busy.  A break meanwhile is
// acted on as at every other safe point (break_check), which normally ends
// the run; a break that is ignored goes on waiting.
lock_result wait_lock_file(int fd, lock_mode mode);

// True when path names the file open on fd (the same device and inode); false
// once that file was removed, or replaced under the name (as a pack replaces
// an archive by renaming a new file over it).
bool names_open_file(const char* path, int fd);
