// Whole runs of qob a, timed from outside, on seeded data (the same every
// run) in a fresh temporary directory.
//
// Measures:
//   bulk stored, LZW, LZH  400 files of 32 KiB of mixed text and noise
//                          (12.5 MiB) into a new archive with each method,
//                          in MB/s of input
//   many small             3998 files of 100 bytes, stored, in files/s
//   one into full          one file added to the archive of 3998 entries:
//                          the chain scan, the name lookup and the re-link
//   replace all            the 3998 files again (each replaces its stored
//                          copy), in files/s
// Each figure is the best of three runs.
// Usage: add_bench [path of the qob binary]  (default: qob beside this tool's
// folder, as the bench preset builds it)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string make_content(size_t size, uint64_t seed) {
  static const char words[] = "archive entry chain data marker header comment generation ";
  std::string s;
  s.reserve(size);
  uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (x % 4 == 0) {
      s.push_back(static_cast<char>(x >> 40));
    } else {
      size_t at = (x >> 8) % (sizeof words - 8);
      s.append(words + at, 6);
    }
  }
  s.resize(size);
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs qob with args in dir, output discarded; returns seconds taken.
double run_qob(const std::string& qob, const fs::path& dir, const std::vector<std::string>& args) {
  std::fflush(stdout);  // else the child's copy of the buffer is written too
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "r", stdin)) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(qob.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "qob %s failed\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string qob = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "qob").string();
  fs::path dir = fs::temp_directory_path() / ("add_bench." + std::to_string(getpid()));
  fs::create_directories(dir);

  constexpr int bulk_files = 400;
  constexpr size_t bulk_size = 32 << 10;
  for (int i = 0; i < bulk_files; ++i) {
    write_file(dir / "bulk" / ("f" + std::to_string(i) + ".txt"), make_content(bulk_size, i));
  }
  const double bulk_mb = bulk_files * bulk_size / 1e6;
  const struct {
    const char* command;
    const char* label;
  } methods[] = {{"af", "stored"}, {"a", "LZW"}, {"ah", "LZH"}};
  for (const auto& m : methods) {
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
      fs::remove(dir / "bulk.qob");
      best = std::min(best, run_qob(qob, dir, {m.command, "bulk", "bulk/"}));
    }
    std::printf("bulk %-8s %8.1f MB/s  (%.3f s)\n", m.label, bulk_mb / best, best);
  }

  constexpr int small_files = 3998;
  for (int i = 0; i < small_files; ++i) {
    write_file(dir / "small" / ("s" + std::to_string(i)), make_content(100, 1000 + i));
  }
  double best_small = 1e9, best_one = 1e9, best_replace = 1e9;
  write_file(dir / "one.txt", "one more file\n");
  for (int r = 0; r < 3; ++r) {
    fs::remove(dir / "small.qob");
    best_small = std::min(best_small, run_qob(qob, dir, {"af", "small", "small/"}));
    best_one = std::min(best_one, run_qob(qob, dir, {"af", "small", "one.txt"}));
    best_replace = std::min(best_replace, run_qob(qob, dir, {"af", "small", "small/"}));
  }
  std::printf("many small    %8.0f files/s  (%.3f s)\n", small_files / best_small, best_small);
  std::printf("one into full %8.4f s\n", best_one);
  std::printf("replace all   %8.0f files/s  (%.3f s)\n", small_files / best_replace, best_replace);

  fs::remove_all(dir);
  return 0;
}
