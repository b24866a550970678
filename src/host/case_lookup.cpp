// Case-insensitive resolution of host paths.
//
// The common case costs one lstat: the path exists as spelled.  Otherwise
// the path is rebuilt component by component; a component that does not
// exist as spelled is looked up in its directory by an ASCII case-folded
// comparison, the first match in byte order winning so the answer does not
// depend on the order the directory lists its entries.  From the first
// component that matches nothing, the rest keeps its given spelling.
// Separators, "." and ".." are kept as they stand.
//
// Listings come from the run's cache, which reads a directory again when
// its time shows a change.  Files and directories this process creates
// through the wrappers are added to the cached listing at once (which
// trusts it from then on), so extracting thousands of files into one
// directory does not list it again for each; deleting and renaming through
// the wrappers make the listings concerned be read again.  What the cache
// cannot see is another process changing the same directory within one
// time step of this one's own creation there.

#include "host/case_lookup.h"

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

// The directory part of path with its final separator ("" for the current
// directory).
std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The entry of dir whose name equals name ignoring ASCII case, the first in
// byte order when several do; empty when none does.
std::string find_folded(dir_listings& listings, const std::string& dir, std::string_view name) {
  const folded_names* names = listings.current(dir);
  const std::string* match = names ? names->find(name) : nullptr;
  return match ? *match : std::string();
}

}  // namespace

std::string host_path(dir_listings& listings, const char* path) {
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
    std::string match = find_folded(listings, dir, component);
    if (match.empty()) {
      found_so_far = false;
      continue;
    }
    out.resize(dir.size());
    out.append(match);
  }
  return out;
}

void host_created(dir_listings& listings, const std::string& path) {
  const std::string dir = dir_of(path);
  listings.created(dir, std::string_view(path).substr(dir.size()));
}

void host_changed(dir_listings& listings, const std::string& path) { listings.changed(dir_of(path)); }

int host_mkdir(dir_listings& listings, const char* path) {
  const std::string resolved = host_path(listings, path);
  const int result = mkdir(resolved.c_str(), 0777);
  if (result == 0) host_created(listings, resolved);
  return result;
}

int host_remove(dir_listings& listings, const char* path) {
  const std::string resolved = host_path(listings, path);
  const int result = std::remove(resolved.c_str());
  host_changed(listings, resolved);
  return result;
}

bool make_dirs(dir_listings& listings, char* path) {
  if (!path) return true;
  if (std::strlen(path) > make_dirs_limit) return false;
  size_t len = std::strlen(path);
  while (len > 0 && path[len - 1] == '/') path[--len] = '\0';
  if (len == 0) return true;

  char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) {
    host_mkdir(listings, path);
    return true;
  }
  char whole[make_dirs_limit + 1];
  std::memcpy(whole, path, len + 1);
  *slash = '\0';
  make_dirs(listings, path);
  host_mkdir(listings, whole);
  return true;
}
