// Corpora from the machine the tests run on: files under a directory, in
// sorted path order, concatenated up to a size.  Fewer bytes (or none) where
// the machine has fewer; the tests that use them say what they need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qobtest {

inline bool is_header(const std::filesystem::path& p) { return p.extension() == ".h"; }
inline bool is_shared_library(const std::filesystem::path& p) {
  return p.filename().string().find(".so") != std::string::npos;
}

inline std::string corpus(const char* dir, size_t limit, bool (*want)(const std::filesystem::path&)) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && want(it->path())) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= limit) break;
  }
  out.resize(std::min(out.size(), limit));
  return out;
}

}  // namespace qobtest
