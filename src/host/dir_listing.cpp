/*
 * Reads directories into sets of names that are looked up ignoring ASCII case, and keeps one
 * listing per device and inode. Case resolution goes through current, which compares the
 * directory's time with the stored one, while created and changed adjust that trust after this
 * process's own changes. An output tree calls opened first and passes the listing it gets to
 * names_of_open. A search keeps its own snapshot in the same entry and does not look at the time
 * again.
 */
#include "host/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

bool folded_names::read(int dir_fd) {
  // The directory stream gets a descriptor of its own: closing it must not
  // close the caller's, nor move its position.
  const int own = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* d = fdopendir(own);
  if (!d) {
    close(own);
    return false;
  }
  while (const dirent* entry = readdir(d)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    tag(name);
    // The type is set on the exact spelling, since several names that fold alike may be held.
    if (const named* n = held(name)) n->type = entry->d_type;
  }
  closedir(d);
  return true;
}

const folded_names::named* folded_names::held(std::string_view name) const {
  auto [at, end] = names_.equal_range(name);
  for (; at != end; ++at) {
    if (at->text == name) return &*at;
  }
  return nullptr;
}

// With "README" and "Readme" held, "readme" gives "README", because 'E' (0x45) sorts before 'e'
// (0x65); "Readme" gives itself.
const std::string* folded_names::find(std::string_view name) const {
  const std::string* first = nullptr;
  auto [at, end] = names_.equal_range(name);
  for (; at != end; ++at) {
    if (at->text == name) return &at->text;
    if (!first || at->text < *first) first = &at->text;
  }
  return first;
}

// The reference stays good while names are added, as the set's nodes do not move, but ends when
// the names are cleared or replaced. Writing through it is harmless to the set: the number takes
// no part in hash or comparison.
uint32_t& folded_names::tag(std::string_view name) {
  if (const named* n = held(name)) return n->tag;
  return names_.insert(named{std::string(name)})->tag;
}

uint32_t folded_names::tag_of(std::string_view name) const {
  const named* n = held(name);
  return n ? n->tag : 0;
}

void folded_names::take_tags(const folded_names& other) {
  for (const named& n : other.names_) {
    if (n.tag == 0) continue;
    if (const named* mine = held(n.text)) mine->tag = n.tag;
  }
}

std::vector<std::string> folded_names::regular_files(int dir_fd) const {
  std::vector<std::string> files;
  for (const named& n : names_) {
    bool regular = n.type == DT_REG;
    // The entry's type does not settle these two, so the target is looked at; a link that leads
    // nowhere fails here and is left out.
    if (n.type == DT_LNK || n.type == DT_UNKNOWN) {
      struct stat st;
      regular = fstatat(dir_fd, n.text.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) files.push_back(n.text);
  }
  // The set yields names in hash order, so only the sort makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> folded_names::directories(int dir_fd) const {
  std::vector<std::string> dirs;
  for (const named& n : names_) {
    bool dir = n.type == DT_DIR;
    if (n.type == DT_UNKNOWN) {
      struct stat st;
      dir = fstatat(dir_fd, n.text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (dir) dirs.push_back(n.text);
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

const char* host_dir(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How long after a directory's time a later change may still leave that
// time as it was.  A time with a fraction of a second comes from a file
// system with fine stamps, which step with the kernel's clock tick (at most
// 10 ms); whole seconds may be the stamps of a coarse one (up to 2 s).
bool recent(const struct timespec& t) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // From 10.9 s to 11.02 s this gives 1000000000 - 880000000 = 120000000 ns, past the 50 ms
  // window. A time in the future gives a negative age and counts as recent.
  const int64_t age_ns = (int64_t{now.tv_sec} - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec);
  const int64_t window_ns = t.tv_nsec != 0 ? 50000000 : 3000000000;
  return age_ns < window_ns;
}

// A descriptor closed when it goes.
struct dir_fd {
  int fd;
  explicit dir_fd(const std::string& dir) : fd(open(host_dir(dir), dir_flags)) {}
  ~dir_fd() {
    if (fd >= 0) close(fd);
  }
  dir_fd(const dir_fd&) = delete;
  dir_fd& operator=(const dir_fd&) = delete;
};

}  // namespace

dir_listing* dir_listings::at(const std::string& dir, struct stat& st) {
  if (stat(host_dir(dir), &st) != 0) return nullptr;
  auto found = by_identity_.find({st.st_dev, st.st_ino});
  return found == by_identity_.end() ? nullptr : &found->second;
}

const folded_names* dir_listings::current(const std::string& dir) {
  struct stat st;
  if (stat(host_dir(dir), &st) != 0) return nullptr;
  dir_listing& l = by_identity_[{st.st_dev, st.st_ino}];
  if (l.complete && l.trusted && same_time(l.modified, st.st_mtim)) return &l.names;
  dir_fd d(dir);
  folded_names fresh;
  if (d.fd < 0 || !fresh.read(d.fd)) {
    l.trusted = false;
    return nullptr;
  }
  // Must come before the move below, which discards the old names and the numbers they carry.
  fresh.take_tags(l.names);
  l.names = std::move(fresh);
  l.complete = true;
  // This time was taken before the reading, so a change made meanwhile shows as a different time
  // at the next call.
  l.modified = st.st_mtim;
  l.trusted = !recent(st.st_mtim);
  return &l.names;
}

dir_listing* dir_listings::opened(int fd, bool made) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  dir_listing& l = by_identity_[{st.st_dev, st.st_ino}];
  // A directory just made holds nothing; a listing of it is complete.
  if (made) {
    // The system may reuse the inode number of a removed directory, whose old names would
    // otherwise be found here.
    l.names.clear();
    l.complete = true;
  }
  return &l;
}

folded_names& dir_listings::names_of_open(int fd, dir_listing& l) {
  // Reading adds to the names already noted by created and keeps their numbers; after a failure
  // complete stays false and the next call tries again.
  if (!l.complete) l.complete = l.names.read(fd);
  return l.names;
}

std::shared_ptr<const dir_contents> dir_listings::search_contents(const std::string& dir) {
  dir_fd d(dir);
  struct stat st;
  if (d.fd < 0 || fstat(d.fd, &st) != 0) return nullptr;
  dir_listing* l = nullptr;
  if (search_cache_) {
    l = &by_identity_[{st.st_dev, st.st_ino}];
    if (l->contents) return l->contents;
  }
  folded_names names;
  if (!names.read(d.fd)) return nullptr;
  auto contents = std::make_shared<dir_contents>();
  contents->files = names.regular_files(d.fd);
  contents->dirs = names.directories(d.fd);
  contents->identity = {st.st_dev, st.st_ino};
  if (l) l->contents = contents;
  return contents;
}

void dir_listings::created(const std::string& dir, std::string_view name) {
  struct stat st;
  dir_listing* l = at(dir, st);
  if (!l || name.empty()) return;
  l->names.add(name);
  // Names noted in a listing never fully read do not make it complete, so it must not become
  // trusted.
  if (!l->complete) return;
  l->modified = st.st_mtim;
  l->trusted = true;
}

void dir_listings::changed(const std::string& dir) {
  struct stat st;
  if (dir_listing* l = at(dir, st)) l->trusted = false;
}
