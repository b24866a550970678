// Expanding a shell-expanded command line: N arguments naming files of one
// directory of N + 2 files, as "qob a save dir/*" hands them over.
//
// Measures, for each size:
//   scan    the listing cache off: every argument reads and filters the
//           whole directory (quadratic);
//   cached  the cache on: the directory is read once and each argument
//           looks its name up (linear).
// The largest size is 3998 arguments over 4000 files, with a table one
// slot larger than the add command's so that every argument is examined.  Names are generated
// deterministically; argument order is a fixed shuffle.  Usage: makelist_bench [repetitions,
// default 1; the best is shown]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/dirsearch.h"
#include "names/makelist.h"

namespace fs = std::filesystem;

namespace {

double run_once(std::vector<std::string> args, bool cache, int& found) {
  set_dir_cache(cache);
  dir_cache_clear();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::vector<char*> list(4000);
  // 3999: room for 3998 names and the null entry.
  int longest = 0;
  auto start = std::chrono::steady_clock::now();
  makelist(static_cast<int>(argv.size()), argv.data(), list.data(), 3999, nullptr, nullptr, nullptr,
           longest);
  auto stop = std::chrono::steady_clock::now();
  found = 0;
  while (list[found]) ++found;
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = argc > 1 ? std::atoi(argv[1]) : 1;
  fs::path root = fs::temp_directory_path() / ("qob-makelist-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "dir");
  fs::path old = fs::current_path();
  fs::current_path(root);

  std::printf("%8s %8s %12s %12s\n", "args", "files", "scan ms", "cached ms");
  for (int n : {1000, 2000, 3998}) {
    for (int i = 0; i < n + 2; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "dir/file%04d.dat", i);
      if (!fs::exists(name)) std::ofstream(name) << "x";
    }
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "dir/file%04d.dat", i);
      args.emplace_back(name);
    }
    std::shuffle(args.begin(), args.end(), std::mt19937(12345));

    double best[2] = {1e300, 1e300};
    for (int r = 0; r < repetitions; ++r) {
      for (int cache = 0; cache < 2; ++cache) {
        int found = 0;
        double ms = run_once(args, cache == 1, found);
        if (found != n) {
          std::fprintf(stderr, "expected %d names, got %d\n", n, found);
          return 1;
        }
        best[cache] = std::min(best[cache], ms);
      }
    }
    std::printf("%8d %8d %12.1f %12.1f\n", n, n + 2, best[0], best[1]);
  }

  fs::current_path(old);
  fs::remove_all(root);
  return 0;
}
