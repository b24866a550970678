#include "host/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "host/console.h"
#include "support/run_qob.h"

using qobtest::scratch_dir;

namespace {

// A new open of the file: flock locks of two opens exclude each other even
// within one process, so a raw flock on one stands for another run.
int open_rw(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

bool raw_lock_free(const std::filesystem::path& path, int operation) {
  int fd = open_rw(path);
  bool free = flock(fd, operation | LOCK_NB) == 0;
  close(fd);
  return free;
}

// One file to lock, arch.qob in a scratch directory, and the locks of one
// run.
class FileLock : public testing::Test {
 protected:
  scratch_dir dir;
  const std::filesystem::path path = dir.write("arch.qob", "x");
  held_locks locks;
};

}  // namespace

TEST_F(FileLock, TryIsBusyOnlyWhenAnotherOpenHoldsAConflictingLock) {
  struct case_ {
    int held;  // raw flock held by "another run", 0 for none
    lock_mode asked;
    lock_result expected;
  };
  const case_ cases[] = {
      {0, lock_mode::shared, lock_result::locked},
      {0, lock_mode::exclusive, lock_result::locked},
      {LOCK_SH, lock_mode::shared, lock_result::locked},
      {LOCK_SH, lock_mode::exclusive, lock_result::busy},
      {LOCK_EX, lock_mode::shared, lock_result::busy},
      {LOCK_EX, lock_mode::exclusive, lock_result::busy},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A file of its own: an exclusive lock taken here lasts as long as the
    // lock list.
    auto file = dir.write("f" + std::to_string(n++), "x");
    SCOPED_TRACE(file.filename().string());
    int other = open_rw(file);
    if (c.held) {
      ASSERT_EQ(flock(other, c.held), 0);
    }
    int fd = open_rw(file);
    EXPECT_EQ(locks.try_lock(fd, c.asked), c.expected);
    close(fd);
    close(other);
  }
}

TEST_F(FileLock, AnExclusiveLockOutlivesItsDescriptorAndServesLaterOpens) {
  int fd = open_rw(path);
  ASSERT_EQ(locks.try_lock(fd, lock_mode::exclusive), lock_result::locked);
  close(fd);
  EXPECT_FALSE(raw_lock_free(path, LOCK_SH));
  // This process opens the file again, to pack or comment it: granted, where
  // a lock of its own would wait for the kept one.
  for (lock_mode mode : {lock_mode::shared, lock_mode::exclusive}) {
    int again = open_rw(path);
    EXPECT_EQ(locks.try_lock(again, mode), lock_result::locked);
    EXPECT_EQ(locks.wait_lock(again, mode), lock_result::locked);
    close(again);
  }
  EXPECT_FALSE(raw_lock_free(path, LOCK_SH));
}

TEST_F(FileLock, ASharedLockEndsWithItsDescriptor) {
  int fd = open_rw(path);
  ASSERT_EQ(locks.try_lock(fd, lock_mode::shared), lock_result::locked);
  EXPECT_TRUE(raw_lock_free(path, LOCK_SH));
  EXPECT_FALSE(raw_lock_free(path, LOCK_EX));
  close(fd);
  EXPECT_TRUE(raw_lock_free(path, LOCK_EX));
}

TEST_F(FileLock, AWaitEndsOnceTheHolderLetsGo) {
  int holder = open_rw(path);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::atomic<bool> released{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    close(holder);
  });
  int fd = open_rw(path);
  EXPECT_EQ(locks.wait_lock(fd, lock_mode::shared), lock_result::locked);
  EXPECT_TRUE(released);
  other.join();
  close(fd);
}

TEST_F(FileLock, ABreakWhileWaitingEndsTheWait) {
  install_break_handler();
  clear_break();
  int holder = open_rw(path);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const pthread_t waiter = pthread_self();
  std::thread breaker([waiter] {
    // Most likely the waiter is inside flock by now: the break must end that
    // call (no SA_RESTART) and the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(waiter, SIGINT);
  });
  int fd = open_rw(path);
  EXPECT_EQ(locks.wait_lock(fd, lock_mode::exclusive), lock_result::interrupted);
  breaker.join();
  EXPECT_TRUE(break_pending()) << "the break is the caller's to act on";
  clear_break();
  // Nothing is held: the other run still has the file.
  EXPECT_FALSE(raw_lock_free(path, LOCK_SH));
  close(holder);
  close(fd);
}

TEST_F(FileLock, TheNameNoLongerNamesTheFileOnceReplacedOrRemoved) {
  int fd = open_rw(path);
  EXPECT_TRUE(names_open_file(path.c_str(), fd));
  auto other = dir.write("other", "new");
  EXPECT_FALSE(names_open_file(other.c_str(), fd));
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(names_open_file(path.c_str(), fd));
  int replaced = open_rw(path);
  EXPECT_TRUE(names_open_file(path.c_str(), replaced));
  unlink(path.c_str());
  EXPECT_FALSE(names_open_file(path.c_str(), replaced));
  close(fd);
  close(replaced);
}
