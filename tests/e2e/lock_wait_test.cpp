// Runs that meet on one archive: a run waits while another holds the archive,
// says so once on the standard error stream and then does exactly what it
// would have done alone; a reader waits only for a writer; a run that waited
// on an archive since replaced works on the new one; a new archive gets one
// header however many runs create it.  The other run is mostly this test
// holding the lock itself, which keeps the moments under its control.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hardening/child.h"
#include "hardening/trials.h"
#include "support/archive_reader.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;
using hardening::background_child;
using hardening::child_result;
using hardening::run_child;
namespace fs = std::filesystem;

namespace {

std::string waiting_line(const std::string& archive = "arch.qob") {
  return "Qob:  Waiting for another qob run to release " + archive + "...\n";
}

// A lock on the file as another run holds it.
class held_lock {
 public:
  held_lock(const fs::path& path, int operation) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(flock(fd_, operation), 0) << path;
  }
  ~held_lock() { release(); }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  int fd() const { return fd_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Polls what the run has written until pred holds or the run has ended;
// true when pred held.
template <typename Pred>
bool shows(const background_child& run, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (pred(run.out_so_far(), run.err_so_far())) return true;
    if (run.out_so_far().ends_with(closing_line)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool says_it_waits(const background_child& run, const std::string& line = waiting_line()) {
  return shows(run, [&](const std::string&, const std::string& err) { return err == line; });
}

// arch.qob holding f1.txt and f2.txt, beside them and g.txt, which is not in it.
void make_fixture(const scratch_dir& d) {
  d.write("f1.txt", "first file\n");
  d.write("f2.txt", std::string(5000, 'b') + "second file\n");
  d.write("g.txt", "a file to add\n");
  // One date for every copy of the fixture, so two copies make equal archives.
  using namespace std::chrono;
  const auto date = file_clock::from_sys(sys_seconds{sys_days{year{2021} / 3 / 4}} + hours{10});
  for (const char* name : {"f1.txt", "f2.txt", "g.txt"}) fs::last_write_time(d / name, date);
  fs::create_directory(d / "out");
  ASSERT_EQ(run_qob(d, {"a", "arch", "f1.txt", "f2.txt"}).status, 0);
}

std::vector<std::string> stored_names(const fs::path& archive) {
  std::vector<std::string> names;
  for (const auto& e : entries_of(archive)) {
    if (!e.deleted_flag) names.push_back(e.long_name_len ? e.long_name : e.short_name);
  }
  return names;
}

struct waiting_case {
  const char* name;
  std::vector<std::string> args;
  int held;    // the lock another run holds: LOCK_SH a reader, LOCK_EX a writer
  bool waits;  // whether the run must wait for it
  std::string input = {};
  std::string run_in = {};  // subdirectory to run in
};

const waiting_case waiting_cases[] = {
    // Every command that changes the archive waits even for a reader.
    {"add", {"a", "arch", "g.txt"}, LOCK_SH, true},
    {"update", {"u", "arch", "f1.txt"}, LOCK_SH, true},
    {"date", {"T", "arch"}, LOCK_SH, true},
    {"delete", {"D", "arch", "f1.txt"}, LOCK_SH, true},
    {"undelete", {"U", "arch", "f1.txt"}, LOCK_SH, true},
    {"generations", {"gAl=2", "arch"}, LOCK_SH, true},
    {"comment", {"c", "arch"}, LOCK_SH, true, "a comment\n/end\n\n"},
    {"archive_comment", {"cA", "arch"}, LOCK_SH, true, "about the archive\n/end\n"},
    {"pack", {"P", "arch"}, LOCK_SH, true},
    {"delete_for_a_writer", {"D", "arch", "f2.txt"}, LOCK_EX, true},
    // Readers wait for a writer only.
    {"list", {"l", "arch"}, LOCK_EX, true},
    {"verbose_list", {"v", "arch"}, LOCK_EX, true},
    {"test", {"xN", "arch"}, LOCK_EX, true},
    {"print", {"xp", "arch", "f1.txt"}, LOCK_EX, true},
    {"extract", {"x", "../arch"}, LOCK_EX, true, "", "out"},
    {"list_beside_a_reader", {"l", "arch"}, LOCK_SH, false},
    {"test_beside_a_reader", {"xN", "arch"}, LOCK_SH, false},
    {"extract_beside_a_reader", {"x", "../arch"}, LOCK_SH, false, "", "out"},
};

class WaitForAnotherRun : public testing::TestWithParam<waiting_case> {};

TEST_P(WaitForAnotherRun, SaysSoOnceThenDoesWhatItWouldHaveDone) {
  const waiting_case& c = GetParam();
  scratch_dir alone, d;
  make_fixture(alone);
  make_fixture(d);
  run_options solo{.input = c.input, .cwd = alone / c.run_in};
  run_result expected = run_qob(alone, c.args, solo);

  held_lock other(d / "arch.qob", c.held);
  background_child run(c.args, {.cwd = d / c.run_in, .input = c.input});
  if (c.waits) {
    const std::string line = waiting_line(c.run_in.empty() ? "arch.qob" : "../arch.qob");
    ASSERT_TRUE(says_it_waits(run, line)) << run.out_so_far() << run.err_so_far();
    // Still waiting a while later, without saying it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(run.err_so_far(), line);
    EXPECT_EQ(run.out_so_far(), "");
    other.release();
    child_result r = run.wait();
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, line + expected.err);
  } else {
    // Ends while the other reader still holds its lock.
    child_result r = run.wait();
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, WaitForAnotherRun, testing::ValuesIn(waiting_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// qob against qob: a run stopped at a prompt holds its lock, and the kernel
// lets it go when the run is killed.
TEST(LockedArchive, ALockLastsAsLongAsTheRunThatHoldsIt) {
  scratch_dir d;
  make_fixture(d);
  const std::string before = d.read("arch.qob");
  const auto prompt_shown = [](const char* text) {
    return [text](const std::string& out, const std::string& err) {
      return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
    };
  };

  // A writer at its comment prompt keeps readers out.
  {
    background_child writer({"c", "arch"}, {.cwd = d.path(), .input_stays_open = true});
    ASSERT_TRUE(shows(writer, prompt_shown("[Enter comment for f1.txt"))) << writer.err_so_far();
    background_child reader({"l", "arch"}, {.cwd = d.path()});
    ASSERT_TRUE(says_it_waits(reader));
    kill(writer.pid(), SIGKILL);
    EXPECT_EQ(writer.wait().status, 128 + SIGKILL);
    child_result r = reader.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("f2.txt"), std::string::npos) << r.out;
  }
  EXPECT_EQ(d.read("arch.qob"), before);

  // A reader at its overwrite prompt lets other readers in and keeps writers
  // out.
  {
    background_child reader({"xS", "arch"}, {.cwd = d.path(), .input_stays_open = true});
    ASSERT_TRUE(shows(reader, prompt_shown("Overwrite f1.txt"))) << reader.out_so_far();
    child_result other = run_child({"xN", "arch"}, {.cwd = d.path()});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.err, "");
    background_child writer({"D", "arch", "f1.txt"}, {.cwd = d.path()});
    ASSERT_TRUE(says_it_waits(writer));
    kill(reader.pid(), SIGKILL);
    reader.wait();
    child_result r = writer.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Qob:  f1.txt         -- deleted\n" + closing_line);
  }
}

// A command that packs (and comments) the archive after changing it keeps
// the archive from start to end and must never wait for its own lock.
TEST(LockedArchive, ARunNeverWaitsForItself) {
  struct case_ {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
  };
  const case_ cases[] = {
      {{"aP", "arch", "f1.txt"}, "", "Qob:  f1.txt --  ( 0%) replaced\n-----\nPacking...done\n", ""},
      {{"aPC", "arch", "f1.txt"},
       "about the archive\n/end\n",
       "Qob:  f1.txt --  ( 0%) replaced\n-----\nPacking...done\n",
       "[Enter archive comment for arch.qob then type /END]\n"},
      {{"DP", "arch", "f2.txt"}, "", "Qob:  f2.txt         -- deleted\n-----\nPacking...done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    scratch_dir d;
    make_fixture(d);
    run_result r = run_qob(d, c.args, {.input = c.input, .timeout_seconds = 20});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out + closing_line);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(d.exists("arch.bak"));
  }
}

// A pack puts a new file in the archive's place while other runs wait on the
// old one: they must go on with the new one, and leave the old one alone.
TEST(LockedArchive, OpensTheArchiveThatReplacedTheOneItWaitedFor) {
  struct case_ {
    const char* name;
    std::vector<std::string> args;
  };
  const case_ cases[] = {{"add", {"a", "arch", "g.txt"}}, {"list", {"l", "arch"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir d;
    make_fixture(d);
    d.write("h.txt", "in the new archive\n");
    ASSERT_EQ(run_qob(d, {"a", "new", "h.txt"}).status, 0);
    const std::string old_bytes = d.read("arch.qob");
    ASSERT_EQ(link((d / "arch.qob").c_str(), (d / "old.qob").c_str()), 0);

    held_lock packer(d / "arch.qob", LOCK_EX);
    background_child run(c.args, {.cwd = d.path()});
    ASSERT_TRUE(says_it_waits(run)) << run.err_so_far();
    fs::rename(d / "new.qob", d / "arch.qob");
    packer.release();
    child_result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, waiting_line());
    if (c.args[0] == "a") {
      EXPECT_EQ(stored_names(d / "arch.qob"), (std::vector<std::string>{"h.txt", "g.txt"}));
    } else {
      EXPECT_NE(r.out.find("h.txt"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("f1.txt"), std::string::npos) << r.out;
    }
    EXPECT_EQ(d.read("old.qob"), old_bytes);
  }
}

// Another run has just created the archive and not yet written its header:
// the file is empty while that run holds it.  The waiting run must then add
// to the archive the other one made, not write a second header.
TEST(NewArchive, ARunWaitingOnAnotherRunsNewArchiveAddsToIt) {
  scratch_dir d, elsewhere;
  make_fixture(d);
  fs::remove(d / "arch.qob");
  elsewhere.write("f1.txt", "first file\n");
  ASSERT_EQ(run_qob(elsewhere, {"a", "arch", "f1.txt"}).status, 0);
  const std::string made = elsewhere.read("arch.qob");

  write_file(d / "arch.qob", "");
  held_lock creator(d / "arch.qob", LOCK_EX);
  background_child run({"a", "arch", "g.txt"}, {.cwd = d.path()});
  ASSERT_TRUE(says_it_waits(run)) << run.err_so_far();
  ASSERT_EQ(pwrite(creator.fd(), made.data(), made.size(), 0), static_cast<ssize_t>(made.size()));
  creator.release();
  child_result r = run.wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(stored_names(d / "arch.qob"), (std::vector<std::string>{"f1.txt", "g.txt"}));
  EXPECT_EQ(d.read("arch.qob").substr(0, 42), made.substr(0, 42));
  std::string why;
  EXPECT_TRUE(hardening::tests_ok(d / "arch.qob", why)) << why;
}

// An empty file holds no archive: the run that finds one (another run's new
// archive, or a file the user made) writes the header.  One that then adds
// nothing leaves the file as empty as it found it.
TEST(NewArchive, AnEmptyFileIsTakenAsANewArchive) {
  struct case_ {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> stored;  // empty: the file stays empty
  };
  const case_ cases[] = {{"adds", {"a", "arch", "g.txt"}, {"g.txt"}},
                         {"adds_nothing", {"a", "arch", "missing.txt"}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir alone, d;
    make_fixture(alone);
    make_fixture(d);
    fs::remove(alone / "arch.qob");
    write_file(d / "arch.qob", "");
    run_result expected = run_qob(alone, c.args);
    run_result r = run_qob(d, c.args);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    ASSERT_TRUE(d.exists("arch.qob"));
    if (c.stored.empty()) {
      EXPECT_EQ(d.read("arch.qob"), "");
      EXPECT_FALSE(alone.exists("arch.qob"));
    } else {
      EXPECT_EQ(d.read("arch.qob"), alone.read("arch.qob"));
      EXPECT_EQ(stored_names(d / "arch.qob"), c.stored);
    }
  }
}

TEST(NewArchive, ADanglingLinkCreatesItsTarget) {
  scratch_dir d;
  make_fixture(d);
  fs::remove(d / "arch.qob");
  fs::create_directory(d / "store");
  fs::create_symlink("store/kept.qob", d / "arch.qob");
  run_result r = run_qob(d, {"a", "arch", "g.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(d / "arch.qob"));
  EXPECT_EQ(stored_names(d / "store/kept.qob"), (std::vector<std::string>{"g.txt"}));
}

// A break while a run waits ends it as a break does elsewhere, before it has
// touched the archive.
TEST(LockedArchive, ABreakWhileWaitingEndsTheRun) {
  const std::vector<std::string> commands[] = {{"a", "arch", "g.txt"}, {"l", "arch"}, {"P", "arch"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    scratch_dir d;
    make_fixture(d);
    const std::string before = d.read("arch.qob");
    held_lock other(d / "arch.qob", LOCK_EX);
    background_child run(args, {.cwd = d.path()});
    ASSERT_TRUE(says_it_waits(run));
    // A break that lands just before the run blocks is acted on only at its
    // next one; break again until it ends.
    for (int i = 0; i < 300 && !run.out_so_far().ends_with(closing_line); ++i) {
      kill(run.pid(), SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    child_result r = run.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, closing_line);
    EXPECT_EQ(r.err, waiting_line());
    other.release();
    EXPECT_EQ(d.read("arch.qob"), before);
  }
}

}  // namespace
