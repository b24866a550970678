// Host path resolution in a large directory.
//
// Measures, in a fresh directory under the system's temporary directory:
//   existing   host_path of names that exist as spelled
//   folded     host_path of names that exist in another case
//   create     file_exists then create_file of new names, as extraction does
// for a directory that grows to N files (default 10000).
// Usage: hostfs_bench [N]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/files.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string numbered_name(const char* prefix, int i) {
  return std::string(prefix) + std::to_string(i) + ".txt";
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string tmpl = (fs::temp_directory_path() / "qob-hostfs-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  fs::current_path(dir);

  file_system fs;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string file = numbered_name("new", i);
    if (fs.file_exists(file.c_str())) return 1;
    if (!fs.create_file(file.c_str())) return 1;
  }
  const double create = seconds_since(start);

  for (int i = 0; i < n; ++i) std::fclose(std::fopen(numbered_name("Upper", i).c_str(), "w"));
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) fs.host_path(numbered_name("new", i).c_str());
  const double existing = seconds_since(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) fs.host_path(numbered_name("upper", i).c_str());
  const double folded = seconds_since(start);

  std::printf("existing  %8.3f s for %d names\n", existing, n);
  std::printf("folded    %8.3f s for %d names\n", folded, n);
  std::printf("create    %8.3f s for %d new files\n", create, n);
  fs::current_path(dir.parent_path());
  fs::remove_all(dir);
  return 0;
}
