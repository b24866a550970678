// A directory is read into a sorted list of the names of its regular files;
// a search is a position in that list and a name pattern.  The cache maps a
// resolved directory path to its list; a directory that cannot be read is not
// cached, so it is tried again next time.
//
// The matcher here is the host's own, with the DOS rule that "*.*" matches
// every name, extension or not; the program filters the names again with its
// own rules.

#include "host/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/ascii.h"
#include "host/case_lookup.h"

namespace {

using listing = std::vector<std::string>;

bool cache_on = true;
std::map<std::string, std::shared_ptr<const listing>>& cache() {
  static std::map<std::string, std::shared_ptr<const listing>> listings;
  return listings;
}

// '*' and '?' with one restart point at the latest '*', ASCII case ignored.
bool host_match(const char* name, const char* pattern) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const auto* n = reinterpret_cast<const unsigned char*>(name);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* star_name = nullptr;
  const unsigned char* star_pattern = nullptr;
  for (;;) {
    if (*p == '*') {
      star_pattern = ++p;
      star_name = n;
    } else if (*n != '\0' && (*p == '?' || to_lower_ascii(*n) == to_lower_ascii(*p))) {
      ++n;
      ++p;
    } else if (*n == '\0' && *p == '\0') {
      return true;
    } else if (star_pattern && *star_name != '\0') {
      n = ++star_name;
      p = star_pattern;
    } else {
      return false;
    }
  }
}

bool is_regular(int dir_fd, const dirent* d) {
  if (d->d_type == DT_REG) return true;
  if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(dir_fd, d->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::shared_ptr<const listing> read_listing(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  auto names = std::make_shared<listing>();
  while (const dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    if (is_regular(dirfd(d), entry)) names->emplace_back(entry->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return names;
}

// The directory part as the disk spells it.
std::string spelled_dir(const std::string& dir) { return dir.empty() ? dir : host_path(dir.c_str()); }

// The files of the directory that spelled_dir gave.
std::shared_ptr<const listing> listing_of(const std::string& spelled) {
  std::string resolved = spelled;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  if (resolved.empty()) resolved = ".";
  if (!cache_on) return read_listing(resolved);
  // Keyed by the absolute path: the current directory may change in a run.
  std::string key = resolved;
  if (key[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return read_listing(resolved);
    key = std::string(cwd) + "/" + key;
  }
  key = std::filesystem::path(key).lexically_normal().string();
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  auto& listings = cache();
  auto found = listings.find(key);
  if (found != listings.end()) return found->second;
  auto names = read_listing(resolved);
  if (names) listings.emplace(key, names);
  return names;
}

}  // namespace

const char* dir_find_first(dir_search& s, const char* pattern) {
  const char* sep = nullptr;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '/') sep = p;
  }
  size_t dir_len = sep ? static_cast<size_t>(sep - pattern) + 1 : 0;
  s.dir = spelled_dir(std::string(pattern, dir_len));
  s.names = listing_of(s.dir);
  s.next = 0;
  s.name_pattern = pattern + dir_len;
  return dir_find_next(s);
}

const char* dir_find_next(dir_search& s) {
  if (!s.names) return nullptr;
  while (s.next < s.names->size()) {
    const std::string& name = (*s.names)[s.next++];
    if (host_match(name.c_str(), s.name_pattern.c_str())) return name.c_str();
  }
  return nullptr;
}

void set_dir_cache(bool on) {
  cache_on = on;
  if (!on) cache().clear();
}

bool dir_cache_enabled() { return cache_on; }

void dir_cache_clear() { cache().clear(); }
