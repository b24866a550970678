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

// One file to lock, arch.qob in a scratch directory.
class FileLock : public testing::Test {
 protected:
  scratch_dir dir;
  const std::filesystem::path path = dir.write("arch.qob", "x");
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
    // test process.
    auto file = dir.write("f" + std::to_string(n++), "x");
    SCOPED_TRACE(file.filename().string());
    int other = open_rw(file);
    if (c.held) {
      ASSERT_EQ(flock(other, c.held), 0);
    }
    int fd = open_rw(file);
    EXPECT_EQ(try_lock_file(fd, c.asked), c.expected);
    close(fd);
    close(other);
  }
}

TEST_F(FileLock, AnExclusiveLockOutlivesItsDescriptorAndServesLaterOpens) {
  int fd = open_rw(path);
  ASSERT_EQ(try_lock_file(fd, lock_mode::exclusive), lock_result::locked);
  close(fd);
  EXPECT_FALSE(raw_lock_free(path, LOCK_SH));
  // This process opens the file again, to pack or comment it: granted, where
  // a lock of its own would wait for the kept one.
  for (lock_mode mode : {lock_mode::shared, lock_mode::exclusive}) {
    int again = open_rw(path);
    EXPECT_EQ(try_lock_file(again, mode), lock_result::locked);
    EXPECT_EQ(wait_lock_file(again, mode), lock_result::locked);
    close(again);
  }
  EXPECT_FALSE(raw_lock_free(path, LOCK_SH));
}

TEST_F(FileLock, ASharedLockEndsWithItsDescriptor) {
  int fd = open_rw(path);
  ASSERT_EQ(try_lock_file(fd, lock_mode::shared), lock_result::locked);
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
  EXPECT_EQ(wait_lock_file(fd, lock_mode::shared), lock_result::locked);
  EXPECT_TRUE(released);
  other.join();
  close(fd);
}

namespace {
std::atomic<int> break_holder{-1};
std::atomic<int> breaks_acted_on{0};
// Stands for the break action of a run (which would end it): lets the lock go
// so the wait can end.
void release_on_break(int) {
  ++breaks_acted_on;
  close(break_holder.exchange(-1));
}
}  // namespace

TEST_F(FileLock, ABreakWhileWaitingIsActedOn) {
  int holder = open_rw(path);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  break_holder = holder;
  breaks_acted_on = 0;
  break_action before = set_break_action(release_on_break);
  const pthread_t waiter = pthread_self();
  std::thread breaker([waiter] {
    // Most likely the waiter is inside flock by now: the break must end that
    // call (no SA_RESTART) and be acted on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(waiter, SIGINT);
  });
  int fd = open_rw(path);
  EXPECT_EQ(wait_lock_file(fd, lock_mode::exclusive), lock_result::locked);
  breaker.join();
  set_break_action(before);
  EXPECT_EQ(breaks_acted_on, 1);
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
