// Case-insensitive resolution of host paths.
//
// The common case costs one lstat: the path exists as spelled.  Otherwise
// the path is rebuilt component by component; a component that does not
// exist as spelled is looked up in its directory by an ASCII case-folded
// comparison, the first match in byte order winning so the answer does not
// depend on the order the directory lists its entries.  From the first
// component that matches nothing, the rest keeps its given spelling.
// Separators, "." and ".." are kept as they stand.

#include "host/hostfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The entry of dir whose name equals name ignoring ASCII case, the first in
// byte order when several do; empty when none does.
std::string find_folded(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (const dirent* entry = readdir(d)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (same_folded(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  closedir(d);
  return best;
}

}  // namespace

std::string host_path(const char* path) {
  if (path == nullptr) return {};
  std::string given(path);
  if (given.empty() || exists(given)) return given;

  std::string out;
  bool found_so_far = true;
  size_t at = 0;
  while (at < given.size()) {
    if (given[at] == '/') {
      out.push_back('/');
      ++at;
      continue;
    }
    size_t end = given.find('/', at);
    if (end == std::string::npos) end = given.size();
    std::string_view component(given.data() + at, end - at);
    at = end;
    if (!found_so_far || component == "." || component == "..") {
      out.append(component);
      continue;
    }
    const std::string dir = out;
    out.append(component);
    if (exists(out)) continue;
    std::string match = find_folded(dir, component);
    if (match.empty()) {
      found_so_far = false;
      continue;
    }
    out.resize(dir.size());
    out.append(match);
  }
  return out;
}

int host_mkdir(const char* path) { return mkdir(host_path(path).c_str(), 0777); }

int host_remove(const char* path) { return std::remove(host_path(path).c_str()); }
