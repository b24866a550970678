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
// Listings are cached per directory, each with the directory's device,
// inode and modification time; a change to the directory (or of the current
// directory, for relative paths) shows in those and makes the next lookup
// list it again.  File systems stamp times in steps (a clock tick, or whole
// seconds), so a change right after a listing may leave the time as it was:
// a listing taken while the directory's time is that recent is used for its
// own lookup only.  Files and directories this process creates through the
// wrappers are added to the cached listing at once (which trusts it from
// then on), so extracting thousands of files into one directory does not
// list it again for each; deleting and renaming through the wrappers drop
// the listings concerned.  What the cache cannot see is another process
// changing the same directory within one time step of this one's own
// creation there.

#include "host/case_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "host/dir_listing.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct dir_listing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  bool trusted = false;  // false: list again at the next lookup
  folded_names names;
};

std::unordered_map<std::string, dir_listing> listings;

// How long after a directory's time a later change may still leave that
// time as it was.  A time with a fraction of a second comes from a file
// system with fine stamps, which step with the kernel's clock tick (at most
// 10 ms); whole seconds may be the stamps of a coarse one (up to 2 s).
bool recent(const struct timespec& t) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t age_ns = (int64_t{now.tv_sec} - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec);
  const int64_t window_ns = t.tv_nsec != 0 ? 50000000 : 3000000000;
  return age_ns < window_ns;
}

// The directory part of path with its final separator, as host_path keys
// listings ("" for the current directory).
std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool same_directory(const dir_listing& l, const struct stat& st) {
  return l.device == st.st_dev && l.inode == st.st_ino && l.modified.tv_sec == st.st_mtim.tv_sec &&
         l.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The listing of dir, read again when the directory changed; null when it
// cannot be read.
dir_listing* listing_of(const std::string& dir) {
  const char* host_dir = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(host_dir, &st) != 0) return nullptr;
  dir_listing& l = listings[dir];
  if (l.trusted && same_directory(l, st)) return &l;
  const int fd = open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  l = dir_listing{st.st_dev, st.st_ino, st.st_mtim, !recent(st.st_mtim), {}};
  const bool listed = fd >= 0 && l.names.read(fd);
  if (fd >= 0) close(fd);
  if (!listed) {
    listings.erase(dir);
    return nullptr;
  }
  return &l;
}

// The entry of dir whose name equals name ignoring ASCII case, the first in
// byte order when several do; empty when none does.
std::string find_folded(const std::string& dir, std::string_view name) {
  const dir_listing* l = listing_of(dir);
  const std::string* match = l ? l->names.find(name) : nullptr;
  return match ? *match : std::string();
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

void host_created(const std::string& path) {
  const std::string dir = dir_of(path);
  const std::string name = path.substr(dir.size());
  auto at = listings.find(dir);
  if (at == listings.end()) return;
  struct stat st;
  dir_listing& l = at->second;
  if (name.empty() || stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || l.device != st.st_dev ||
      l.inode != st.st_ino) {
    listings.erase(at);
    return;
  }
  l.names.add(name);
  l.modified = st.st_mtim;
  l.trusted = true;
}

void host_changed(const std::string& path) {
  listings.erase(dir_of(path));
  listings.erase(path + "/");
}

int host_mkdir(const char* path) {
  const std::string resolved = host_path(path);
  const int result = mkdir(resolved.c_str(), 0777);
  if (result == 0) host_created(resolved);
  return result;
}

int host_remove(const char* path) {
  const std::string resolved = host_path(path);
  const int result = std::remove(resolved.c_str());
  host_changed(resolved);
  return result;
}

bool make_dirs(char* path) {
  if (!path) return true;
  if (std::strlen(path) > make_dirs_limit) return false;
  size_t len = std::strlen(path);
  while (len > 0 && path[len - 1] == '/') path[--len] = '\0';
  if (len == 0) return true;

  char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) {
    host_mkdir(path);
    return true;
  }
  char whole[make_dirs_limit + 1];
  std::memcpy(whole, path, len + 1);
  *slash = '\0';
  make_dirs(path);
  host_mkdir(whole);
  return true;
}
