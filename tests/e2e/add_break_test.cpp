// Breaks at random moments of qob a: the archive's chain must read to its
// end afterwards, with every file stored before and every file the run
// completed intact.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// The content of version v of file i: compressible text with some noise.
std::string content(int i, int v) {
  std::string s = compressible(3000 + 97 * i) + incompressible(500 + 13 * i, i * 31 + v);
  s += "version " + std::to_string(v) + " of file " + std::to_string(i) + "\n";
  return s;
}

std::string old_name(int i) { return "old/f" + std::to_string(i) + ".txt"; }
std::string new_name(int i) { return "new/g" + std::to_string(i) + ".txt"; }

// Runs qob in dir with output discarded; after delay, sends SIGINT.  Returns
// the exit status, or 128 + the signal that ended it.
int run_interrupted(const scratch_dir& dir, const std::vector<std::string>& args,
                    std::chrono::microseconds delay) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::string binary = qob_binary();
    std::vector<char*> argv = {binary.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("TZ", "UTC", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full path under which e is stored.
std::string stored_path(const dir_entry& e) {
  std::string name = e.long_name_len ? e.long_name : e.short_name;
  return e.dir_name_len ? std::string(e.dir_name) + "/" + name : name;
}

TEST(AddBreak, InterruptedRunsKeepTheChainAndEveryStoredFile) {
  constexpr int old_files = 30;
  constexpr int new_files = 120;
  constexpr int trials = 24;
  const char* commands[] = {"a", "af", "ah"};
  std::mt19937 rng(20261222);
  int interrupted = 0;
  std::chrono::microseconds full_run{0};

  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE("trial " + std::to_string(t));
    const char* command = commands[t % 3];
    scratch_dir dir;
    for (int i = 0; i < old_files; ++i) dir.write(old_name(i), content(i, 1));
    ASSERT_EQ(run_qob(dir, {command, "arch", "old/"}).status, 0);

    // The interrupted run replaces every old file and adds the new ones.
    for (int i = 0; i < old_files; ++i) dir.write(old_name(i), content(i, 2));
    for (int i = 0; i < new_files; ++i) dir.write(new_name(i), content(old_files + i, 1));
    std::map<std::string, std::vector<std::string>> versions;
    for (int i = 0; i < old_files; ++i) versions[old_name(i)] = {content(i, 1), content(i, 2)};
    for (int i = 0; i < new_files; ++i) versions[new_name(i)] = {content(old_files + i, 1)};

    std::vector<std::string> args = {command, "arch", "old/", "new/"};
    if (t == 0) {
      // Calibration: how long the whole run takes here, uninterrupted.
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(run_qob(dir, args).status, 0);
      full_run = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    } else {
      std::uniform_int_distribution<long> pick(0, full_run.count());
      int status = run_interrupted(dir, args, std::chrono::microseconds(pick(rng)));
      ASSERT_TRUE(status == 0 || status == 2 || status == 128 + SIGINT) << status;
      if (status != 0) ++interrupted;
    }

    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok) << "the chain does not read to its end";
    std::map<std::string, int> live;
    for (const auto& c : v.entries) {
      std::string path = stored_path(c.e);
      auto known = versions.find(path);
      ASSERT_NE(known, versions.end()) << path;
      bool crc_ok;
      std::string data = decoded(dir / "arch.qob", c.e, crc_ok);
      EXPECT_TRUE(crc_ok) << path;
      bool matches = false;
      for (const auto& version : known->second) matches = matches || data == version;
      EXPECT_TRUE(matches) << path;
      if (!c.e.deleted_flag) ++live[path];
    }
    for (int i = 0; i < old_files; ++i) EXPECT_GE(live[old_name(i)], 1) << old_name(i);
    run_result tested = run_qob(dir, {"xN", "arch"});
    EXPECT_EQ(tested.status, 0);
    const std::string ok = "Qob:  Archive seems OK.\n" + closing_line;
    ASSERT_GE(tested.out.size(), ok.size());
    EXPECT_EQ(tested.out.substr(tested.out.size() - ok.size()), ok);

    // The archive takes more files afterwards.
    dir.write("late.txt", "late");
    ASSERT_EQ(run_qob(dir, {"af", "arch", "late.txt"}).status, 0);
    archive_view after = view_archive(dir / "arch.qob");
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.entries.size(), v.entries.size() + 1);
    EXPECT_STREQ(after.entries.back().e.short_name, "late.txt");
  }
  // Timing decides how many runs the break caught before their end; with
  // delays spread over a whole run, some of them must have been.
  EXPECT_GT(interrupted, 0);
  std::printf("%d of %d runs interrupted (a whole run takes %ld us)\n", interrupted, trials - 1,
              static_cast<long>(full_run.count()));
}

}  // namespace
