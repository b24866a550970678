// qob a when the archive cannot grow: the file being written fails, the run
// ends in order, and the archive keeps every file stored before it; and
// files named that cannot be added, which fail the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/add_support.h"

using namespace qobtest;
using namespace addtest;

namespace {

// Runs qob in dir with files limited to max_bytes (writes past it fail
// instead of raising SIGXFSZ); returns stdout and the exit status.
run_result run_limited(const scratch_dir& dir, const std::vector<std::string>& args,
                       rlim_t max_bytes) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(pipe_fds[1], 1);
    dup2(null_fd, 2);
    close(pipe_fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {max_bytes, max_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string binary = qob_binary();
    std::vector<char*> argv = {binary.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("TZ", "UTC", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  run_result r;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The archive reads to its end and holds exactly these files, intact.
void expect_holds(const std::filesystem::path& archive, const std::vector<std::string>& files) {
  archive_view v = view_archive(archive);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    bool crc_ok;
    EXPECT_EQ(decoded(archive, v.entries[i].e, crc_ok), files[i]) << "entry " << i;
    EXPECT_TRUE(crc_ok) << "entry " << i;
  }
}

TEST(AddFailure, AFullDiskFailsTheFileAndKeepsTheOthers) {
  scratch_dir dir;
  const std::string a = incompressible(8000, 1), b = incompressible(8000, 2), c = incompressible(8000, 3);
  dir.write("a.bin", a);
  dir.write("b.bin", b);
  dir.write("c.bin", c);
  dir.write("d.bin", "never reached");
  // Room for the header, two files and an end-of-chain entry, not three.
  run_result r = run_limited(dir, {"af", "arch", "a.bin", "b.bin", "c.bin", "d.bin"}, 20000);
  EXPECT_EQ(r.out, "Qob:  a.bin --  ( 0%) added\n"
                   "Qob:  b.bin --  ( 0%) added\n"
                   "Qob:  c.bin -- Qob:  FATAL:  I/O error or disk full.\n" + closing_line);
  EXPECT_EQ(r.status, 1);

  expect_holds(dir / "arch.qob", {a, b});
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 2u);
  // The failed file's entry ends the chain; its data is cut off behind it.
  EXPECT_EQ(v.end_pos, v.entries[1].e.data_pos + b.size());
  EXPECT_EQ(v.size, v.end_pos + 66 + 5 + 56);

  // Once there is room again, the archive takes the file.
  r = run_qob(dir, {"af", "arch", "c.bin"});
  EXPECT_EQ(r.status, 0);
  expect_holds(dir / "arch.qob", {a, b, c});
}

TEST(AddFailure, AMoveThatFailsErasesNothing) {
  scratch_dir dir;
  dir.write("a.bin", incompressible(8000, 1));
  dir.write("b.bin", incompressible(16000, 2));
  run_result r = run_limited(dir, {"aMf", "arch", "a.bin", "b.bin"}, 16000);
  EXPECT_EQ(r.out, "Qob:  a.bin --  ( 0%) added\n"
                   "Qob:  b.bin -- Qob:  FATAL:  I/O error or disk full.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.exists("a.bin"));
  EXPECT_TRUE(dir.exists("b.bin"));
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

// A file whose reading fails is no empty file: every method reports it and
// stores nothing.  (Reading /proc/self/mem from its start fails at once.)
TEST(AddFailure, AFileThatCannotBeReadIsNotStored) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "Error reading input file during compression."},
      {"ah", "Error reading input file during compression."},
      {"af", "Read error."},
  };
  for (const auto& [command, fatal] : cases) {
    SCOPED_TRACE(command);
    scratch_dir dir;
    run_result r = run_qob(dir, {command, "arch", "/proc/self/mem"});
    EXPECT_EQ(r.out, std::string("Qob:  /proc/self/mem -- Qob:  FATAL:  ") + fatal + "\n" +
                         "Qob:  No files added.\n" + closing_line);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("arch.qob"));
  }
}

// A compressor that cannot write (a full disk, here a file size limit)
// fails its file like a failed copy: the message stays, the archive is cut
// back to where it was before that file, a new archive that received no
// file is removed, and a pack can run afterwards under the same limit.
TEST(AddFailure, AFullDiskWhileCompressingCutsTheArchiveBack) {
  const std::string big = incompressible(300000, 4);
  const std::string small = "a small file\n";
  const std::string failed = "Qob:  big.bin -- Qob:  FATAL:  Error writing during compression.\n";
  for (const char* command : {"a", "ah"}) {
    SCOPED_TRACE(command);
    scratch_dir dir;
    dir.write("big.bin", big);
    dir.write("small.txt", small);

    // A new archive: nothing added, nothing left.
    run_result r = run_limited(dir, {command, "arch", "big.bin"}, 100000);
    EXPECT_EQ(r.out, failed + "Qob:  No files added.\n" + closing_line);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.exists("arch.qob"));

    // An existing archive keeps its file and gets back its room.
    ASSERT_EQ(run_qob(dir, {command, "arch", "small.txt"}).status, 0);
    const uint64_t before = std::filesystem::file_size(dir / "arch.qob");
    r = run_limited(dir, {command, "arch", "big.bin"}, 100000);
    EXPECT_EQ(r.out, failed + "Qob:  No files added.\n" + closing_line);
    EXPECT_EQ(r.status, 1);
    expect_holds(dir / "arch.qob", {small});
    // At most the failed file's entry, its marker and an end entry more.
    EXPECT_LE(std::filesystem::file_size(dir / "arch.qob"), before + 100 + 5 + 56);
    EXPECT_EQ(run_limited(dir, {"P", "arch"}, 100000).status, 0);
    EXPECT_EQ(run_qob(dir, {"xN", "arch"}).status, 0);
  }
}

// A file named on the command line that cannot be added fails the run, with
// its message as before; the files that can be added still are.
TEST(AddFailure, NamedFilesThatCannotBeAddedFailTheRun) {
  scratch_dir dir;
  dir.write("ok.txt", "fine\n");
  dir.write("adir/inside.txt", "in a directory\n");
  // A path longer than the directory search takes.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "dddddddddd/";
  dir.write(deep + "f.txt", "deep\n");
  struct named_case {
    std::string label;
    std::vector<std::string> files;
    std::string out;
    size_t stored;  // entries in the archive afterwards
  } cases[] = {
      {"missing", {"nosuch.txt"}, "Qob:  ERROR:  Could not open nosuch.txt\nQob:  No files added.\n", 0},
      {"a directory", {"adir"}, "Qob:  ERROR:  Could not open adir\nQob:  No files added.\n", 0},
      {"a path too long", {deep + "f.txt"},
       "Qob:  ERROR:  Could not open " + deep + "f.txt\nQob:  No files added.\n", 0},
      {"one missing among others", {"ok.txt", "nosuch.txt"},
       "Qob:  ERROR:  Could not open nosuch.txt\nQob:  ok.txt --  ( 0%) added\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"af", "arch"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    run_result r = run_qob(dir, args);
    EXPECT_EQ(r.out, c.out + closing_line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), c.stored);
    std::filesystem::remove(dir / "arch.qob");
  }
  // A move still erases what it stored: the name that found nothing fails
  // the run without holding back the files that are safe in the archive.
  run_result r = run_qob(dir, {"afM", "arch", "ok.txt", "nosuch.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("ok.txt")) << r.out;
  EXPECT_EQ(view_archive(dir / "arch.qob").entries.size(), 1u);
}

// A file whose length says 0 while it holds text, as the kernel's files do:
// the entry records the bytes read, so that size, CRC and data agree with
// each method, whatever the file's length said before or after.
TEST(AddFailure, TheSizeStoredIsWhatWasRead) {
  const std::filesystem::path source = "/proc/version";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec) || std::filesystem::file_size(source, ec) != 0) {
    GTEST_SKIP() << "no file whose length differs from its content";
  }
  for (const char* command : {"aIf", "aI", "aIh"}) {
    scratch_dir dir;
    run_result r = run_qob(dir, {command, "arch"}, {.input = source.string() + "\n"});
    EXPECT_EQ(r.status, 0) << command;
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok) << command;
    ASSERT_EQ(v.entries.size(), 1u) << command;
    const dir_entry& e = v.entries[0].e;
    EXPECT_GT(e.orig_size, 0u) << command;
    bool crc_ok;
    EXPECT_EQ(decoded(dir / "arch.qob", e, crc_ok).size(), e.orig_size) << command;
    EXPECT_TRUE(crc_ok) << command;
  }
}

}  // namespace
