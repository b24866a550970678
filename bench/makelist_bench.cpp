// Expanding a shell-expanded command line: N arguments naming files of one
// directory of N + 2 files, as "qob a save dir/*" hands them over.
//
// Measures, for each size:
//   scan    the listing cache off: every argument reads and filters the
//           whole directory (quadratic; sizes up to 3998 only);
//   cached  the cache on: the directory is read once and each argument
//           looks its name up (linear), then the list is sorted and its
//           repeats dropped (n log n).
// The table is one slot larger than the arguments, so that every argument is
// examined; 3998 is the add command's own table, the larger sizes show how
// the expansion and its sort scale.  Half the names are in capitals and a
// tenth have a case twin, so the sort meets folded ties.  Names are generated
// deterministically; argument order is a fixed shuffle.  Usage:
// makelist_bench [repetitions, default 1; the best is shown]

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/files.h"
#include "names/file_list.h"

namespace fs = std::filesystem;

namespace {

constexpr int scan_limit = 3998;

std::string file_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, i % 2 ? "dir/FILE%05d.DAT" : "dir/file%05d.dat", i);
  return name;
}

// A case twin of every tenth file: the same name, the other way round.
std::string twin_name(int i) {
  std::string name = file_name(i);
  for (size_t k = 4; k < name.size(); ++k) {
    if (std::isalpha(static_cast<unsigned char>(name[k]))) name[k] = static_cast<char>(name[k] ^ 0x20);
  }
  return name;
}

double run_once(std::vector<std::string> args, bool cache, int& found) {
  file_system fs(cache);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Room for every argument's names and the end mark.
  const int limit = static_cast<int>(args.size()) + 1;
  auto start = std::chrono::steady_clock::now();
  file_list list = makelist(fs, argv, limit);
  auto stop = std::chrono::steady_clock::now();
  found = static_cast<int>(list.paths.size());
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
  for (int n : {1000, 2000, scan_limit, 20000, 80000}) {
    // n arguments: files, and the case twin of every tenth one.
    std::vector<std::string> args;
    int files = 0;
    for (int i = 0; i < n + 2; ++i) {
      std::string name = file_name(i);
      if (!fs::exists(name)) std::ofstream(name) << "x";
      ++files;
      if (i % 10 == 0) {
        if (!fs::exists(twin_name(i))) std::ofstream(twin_name(i)) << "x";
        ++files;
      }
      if (static_cast<int>(args.size()) < n) args.push_back(name);
      if (i % 10 == 0 && static_cast<int>(args.size()) < n) args.push_back(twin_name(i));
    }
    std::shuffle(args.begin(), args.end(), std::mt19937(12345));

    double best[2] = {1e300, 1e300};
    for (int r = 0; r < repetitions; ++r) {
      for (int cache = n > scan_limit ? 1 : 0; cache < 2; ++cache) {
        int found = 0;
        double ms = run_once(args, cache == 1, found);
        if (found != n) {
          std::fprintf(stderr, "expected %d names, got %d\n", n, found);
          return 1;
        }
        best[cache] = std::min(best[cache], ms);
      }
    }
    if (n > scan_limit) {
      std::printf("%8d %8d %12s %12.1f\n", n, files, "-", best[1]);
    } else {
      std::printf("%8d %8d %12.1f %12.1f\n", n, files, best[0], best[1]);
    }
  }

  fs::current_path(old);
  fs::remove_all(root);
  return 0;
}
