// The extract command and the console: a break while a large file is
// written, and answers typed before the overwrite question was asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/extract_fixture.h"
#include "support/run_qob.h"

using namespace qobtest;
using namespace extract_test;
namespace fs = std::filesystem;

namespace {

// An archive whose first entry, big.dat, holds size zero bytes that are a
// hole in the file (they cost nothing on the disk and take a while to
// write out), followed by the small files given.
void write_big_archive(const fs::path& path, uint32_t size,
                       const std::vector<stored_file>& small = {}) {
  // Zero bytes have CRC-16 0.
  stored_file big{.short_name = "big.dat", .data = "", .orig_size = size, .data_crc = 0};
  uint32_t data_pos = 42 + static_cast<uint32_t>(encode_entry(big, 0, 0, 0).size()) + 5;
  uint32_t pos = data_pos + size;
  std::string entry = encode_entry(big, pos, data_pos, 0);
  poke(entry, 24, size, 4);  // packed_size
  poke(entry, 54, 0, 2);
  poke(entry, 54, crc16_of(0, entry.data(), entry.size()), 2);

  std::string tail;
  for (const stored_file& f : small) {
    uint32_t here = pos + static_cast<uint32_t>(tail.size());
    uint32_t next = here + static_cast<uint32_t>(encode_entry(f, 0, 0, 0).size()) + 5 +
                    static_cast<uint32_t>(f.data.size());
    tail += encode_entry(f, next, next - static_cast<uint32_t>(f.data.size()), 0);
    tail += std::string("@)#(\0", 5) + f.data;
  }
  std::ofstream out(path, std::ios::binary);
  out << header() << entry << std::string("@)#(\0", 5);
  out.seekp(pos);
  out << tail << end_entry();
}

TEST(ExtractConsole, BreakDeletesTheHalfWrittenFile) {
  scratch_dir dir;
  write_big_archive(dir / "save.qob", 1u << 30);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::string binary = qob_binary();
    char* argv[] = {binary.data(), const_cast<char*>("x"), const_cast<char*>("save"), nullptr};
    char tz[] = "TZ=UTC";
    char asan[] = "ASAN_OPTIONS=detect_leaks=0";
    char* envp[] = {tz, asan, nullptr};
    execve(binary.c_str(), argv, envp);
    _exit(127);
  }
  // Wait until the file is being written, then break.
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    std::error_code ec;
    writing = fs::exists(dir / "big.dat", ec) && fs::file_size(dir / "big.dat", ec) > 0;
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGINT);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(writing) << "the output file never grew";
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_FALSE(dir.exists("big.dat"));
  EXPECT_EQ(dir.read("out.txt"), announce("big.dat") + closing_line);
}

// The terminal gets "y" while big.dat is still being written: typed ahead,
// it is dropped when the question comes, and a later "n" answers it.
TEST(ExtractConsole, TypedAheadAnswerIsDiscarded) {
  scratch_dir dir;
  write_big_archive(dir / "save.qob", 128u << 20, {{.short_name = "small.txt", .data = "new"}});
  dir.write("small.txt", "old");
  set_mtime(dir / "small.txt", unix_time(default_date, default_time) - 3600);

  // The harness types a line whenever the program has been quiet a moment.
  std::string keys = "y\n";
  for (int i = 0; i < 200; ++i) keys += "n\n";
  run_result r = run_qob_pty(dir, {"x", "save"}, keys);
  EXPECT_EQ(r.out,
            announce("big.dat") + "extracted\nOverwrite small.txt (Yes/No/All)? " + closing_line);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("small.txt"), "old");
}

}  // namespace
