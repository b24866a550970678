// The output tree of an extraction.
//
// Every directory is opened relative to its parent with O_NOFOLLOW and
// O_DIRECTORY, starting from the current directory, and every file is
// created relative to its directory's descriptor with O_NOFOLLOW and
// O_EXCL.  A symbolic link placed anywhere on the way therefore stops the
// lookup (or is replaced, when it is the output itself) instead of leading
// elsewhere, and a name that appears between the lookup and the creation is
// never written over.  The descriptors of the directories entered are kept,
// so each directory is resolved once however many files go into it; when
// too many are open, all but the one of the current directory (where the
// tree starts) are closed, and opened again as they are needed.
//
// Names are looked up as spelled first; when that spelling is not there, a
// name of another letter case is used (the first in byte order when several
// match), read from the directory's listing in the run's cache.  A listing
// is read once per directory and then kept up to date with the files and
// directories this tree creates; a directory this tree made starts with an
// empty listing and is never read.  Another process adding a name of
// another case meanwhile can at worst lead to a second file beside its own,
// never to a file written over.
//
// Replacing a file writes the new one under a temporary name in the same
// directory and renames it over the old one at the end, so the old file is
// whole until the new one is, and other hard links of the old file keep
// their data.  The new file takes the old one's permission bits, and its
// owner and group where this process may give them, as an old file opened
// for writing would have kept them.

#include "host/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/file_times.h"

namespace {

// Directory descriptors kept open at most, besides the current directory.
constexpr size_t max_open_dirs = 64;
// Extracted files are written in blocks of this size, whatever their size:
// where a full disk shows (at which write, or only at the close) depends on
// it, and so does the message.
constexpr size_t output_buffer_size = 128 * 1024;
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

output_tree::output_tree(file_system& fs) : fs_(fs) {
  umask_ = umask(0);
  umask(umask_);
  euid_ = geteuid();
  egid_ = getegid();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  name_state_ = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                static_cast<uint64_t>(now.tv_sec) ^ 0x9E3779B97F4A7C15u;
  dir_node root;
  root.fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root.fd < 0 || !adopt(root.fd, false, root)) {
    // Without a descriptor of its own the current directory is still
    // reachable by name, with a listing of its own.
    if (root.fd >= 0) close(root.fd);
    root.fd = AT_FDCWD;
    root.names = &unlisted_root_;
  }
  dirs_[""] = root;
  current_ = root;
}

output_tree::~output_tree() {
  while (!outputs_.empty()) discard(outputs_.back().get());
  for (auto& [path, node] : dirs_) {
    if (node.fd >= 0) close(node.fd);
  }
}

namespace {

// A name for a temporary file that no archive entry is likely to have; the
// creation with O_EXCL, retried with another name, is what makes it safe.
std::string temporary_name(uint64_t& state) {
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".qob";
  for (int i = 0; i < 8; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    name.push_back(digits[state % (sizeof digits - 1)]);
  }
  return name + ".tmp";
}

}  // namespace

void output_tree::protect_stream(std::FILE* s) {
  struct stat st;
  if (fstat(fileno(s), &st) == 0) protected_.push_back({st.st_dev, st.st_ino});
}

void output_tree::protect_path(const char* path) {
  struct stat st;
  if (stat(fs_.host_path(path).c_str(), &st) == 0) protected_.push_back({st.st_dev, st.st_ino});
}

bool output_tree::adopt(int fd, bool made, dir_node& out) {
  dir_listing* listing = fs_.listings().opened(fd, made);
  if (!listing) return false;
  out.fd = fd;
  out.names = listing;
  return true;
}

folded_names& output_tree::names_of(const dir_node& dir) {
  return fs_.listings().names_of_open(dir.fd, *dir.names);
}

namespace {

// The key of a name in a directory's listing: names that fold alike in one
// listing have the same.
uint64_t in_flight_key(const dir_listing* listing, std::string_view name) {
  return folded_hash(name) ^ (reinterpret_cast<uintptr_t>(listing) * 0x9E3779B97F4A7C15u);
}

}  // namespace

bool output_tree::is_in_flight(const dir_node& dir, std::string_view name) const {
  auto [first, last] = in_flight_names_.equal_range(in_flight_key(dir.names, name));
  return std::any_of(first, last, [&](const auto& held) {
    return held.second->listing_ == dir.names && folded_equal(held.second->final_name_, name);
  });
}

void output_tree::close_all_but_root() {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    // An output in flight is committed through its directory's descriptor.
    const int fd = it->second.fd;
    const bool in_use = std::any_of(outputs_.begin(), outputs_.end(),
                                    [fd](const auto& out) { return out->dir_fd_ == fd; });
    if (it->first.empty() || in_use) {
      ++it;
      continue;
    }
    close(it->second.fd);
    it = dirs_.erase(it);
  }
  current_ = dirs_[""];
}

dir_result output_tree::open_child(const dir_node& parent, std::string_view name, bool make,
                                   dir_node& out, bool& made_it) {
  std::string spelling(name);
  if (is_in_flight(parent, name)) return dir_result::in_flight;
  // A failed open says what is there only after a look that does not follow
  // a link.
  auto refused = [&](const std::string& n) {
    struct stat st;
    if (fstatat(parent.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return dir_result::failed;
    return S_ISLNK(st.st_mode) ? dir_result::link : dir_result::not_directory;
  };
  auto opened = [&](int fd, bool made) {
    if (adopt(fd, made, out)) return dir_result::ok;
    close(fd);
    return dir_result::failed;
  };

  int fd = openat(parent.fd, spelling.c_str(), dir_flags);
  if (fd >= 0) return opened(fd, false);
  if (errno == ENOTDIR || errno == ELOOP) return refused(spelling);
  if (errno != ENOENT) return dir_result::failed;

  folded_names& names = names_of(parent);
  if (const std::string* other = names.find(name); other && *other != spelling) {
    fd = openat(parent.fd, other->c_str(), dir_flags);
    if (fd >= 0) return opened(fd, false);
    if (errno == ENOTDIR || errno == ELOOP) return refused(*other);
    if (errno != ENOENT) return dir_result::failed;
  }
  if (!make) return dir_result::missing;
  bool made = mkdirat(parent.fd, spelling.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return dir_result::failed;
  made_it = made;
  if (made && parent.names->complete) names.add(spelling);
  fd = openat(parent.fd, spelling.c_str(), dir_flags);
  if (fd >= 0) return opened(fd, made);
  if (errno == ENOTDIR || errno == ELOOP) return refused(spelling);
  return dir_result::failed;
}

dir_result output_tree::enter(std::string_view dir, bool make) {
  std::string path;
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= dir.size()) {
    size_t end = std::min(dir.find('/', at), dir.size());
    std::string_view part = dir.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return dir_result::unsafe;
    if (!path.empty()) path.push_back('/');
    path.append(part);
    parts.push_back(part);
  }
  if (auto hit = dirs_.find(path); hit != dirs_.end()) {
    current_ = hit->second;
    return dir_result::ok;
  }
  if (dirs_.size() > max_open_dirs) close_all_but_root();

  dir_node node = dirs_[""];
  std::string prefix;
  for (std::string_view part : parts) {
    std::string parent = prefix;
    if (!prefix.empty()) prefix.push_back('/');
    prefix.append(part);
    if (auto hit = dirs_.find(prefix); hit != dirs_.end()) {
      node = hit->second;
      continue;
    }
    dir_node child;
    bool made = false;
    dir_result result = open_child(node, part, make, child, made);
    if (made) made_.push_back({std::move(parent), std::string(part)});
    if (result != dir_result::ok) return result;
    dirs_[prefix] = child;
    node = child;
  }
  current_ = node;
  return dir_result::ok;
}

found_file output_tree::look_up(std::string_view name) {
  found_file found;
  found.name = name;
  found.in_flight = is_in_flight(current_, name);
  struct stat st;
  auto look = [&](const std::string& n) {
    return fstatat(current_.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  // A complete listing without the name in any case spares the look.
  bool there = !(current_.names->complete && !current_.names->names.find(name)) && look(found.name);
  if (!there) {
    const std::string* other = names_of(current_).find(name);
    if (!other || *other == found.name || !look(*other)) return found;
    found.name = *other;
  }

  auto is_protected = [this](const struct stat& s) {
    return std::find(protected_.begin(), protected_.end(), identity{s.st_dev, s.st_ino}) !=
           protected_.end();
  };
  if (S_ISREG(st.st_mode)) {
    found.kind = is_protected(st) ? found_kind::protected_file : found_kind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target;
    bool to_protected =
        fstatat(current_.fd, found.name.c_str(), &target, 0) == 0 && is_protected(target);
    found.kind = to_protected ? found_kind::protected_file : found_kind::link;
  } else {
    found.kind = found_kind::special;
  }
  found.mode = st.st_mode;
  found.owner = st.st_uid;
  found.group = st.st_gid;
  pack_file_time(st.st_mtim.tv_sec, found.date, found.time);
  if (uint32_t owner = current_.names->names.tag_of(found.name); owner != 0) {
    found.written = true;
    found.written_by = owners_.c_str() + owner - 1;
  }
  return found;
}

tree_output* output_tree::reserve_output(const found_file& old, std::string_view name) {
  if (old.kind != found_kind::nothing && old.kind != found_kind::regular &&
      old.kind != found_kind::link) {
    errno = EPERM;
    return nullptr;
  }
  auto out = std::make_unique<tree_output>();
  out->dir_fd_ = current_.fd;
  out->listing_ = current_.names;
  if (old.kind == found_kind::nothing) {
    out->out_name_ = name;
    out->final_name_ = out->out_name_;
  } else {
    out->replacing_ = true;
    out->replacing_regular_ = old.kind == found_kind::regular;
    out->final_name_ = old.name;
    if (out->replacing_regular_) {
      out->mode_ = old.mode & 0777;
      out->owner_ = old.owner;
      out->group_ = old.group;
      out->give_owner_ = old.owner != euid_ || old.group != egid_;
      out->set_mode_ = (out->mode_ & umask_) != 0;
    }
    // Each output draws its temporary names from a state of its own, so
    // that its opening touches nothing of the tree.
    name_state_ ^= name_state_ << 13;
    name_state_ ^= name_state_ >> 7;
    name_state_ ^= name_state_ << 17;
    out->name_state_ = (name_state_ * 0xBF58476D1CE4E5B9u) | 1;
  }
  out->buffers_ = &buffers_;
  in_flight_names_.emplace(in_flight_key(out->listing_, out->final_name_), out.get());
  outputs_.push_back(std::move(out));
  return outputs_.back().get();
}

tree_output* output_tree::create(const found_file& old, std::string_view name) {
  tree_output* out = reserve_output(old, name);
  if (out && !out->open_new()) {
    const int kept = errno;
    discard(out);
    errno = kept;
    return nullptr;
  }
  return out;
}

bool tree_output::open_new() {
  int fd = -1;
  if (!replacing_) {
    fd = openat(dir_fd_, out_name_.c_str(), new_file_flags, 0666);
  } else {
    if (replacing_regular_ && faccessat(dir_fd_, final_name_.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
      out_name_ = temporary_name(name_state_);
      fd = openat(dir_fd_, out_name_.c_str(), new_file_flags, mode_);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0 && replacing_regular_) {
      // Only a privileged process may give a file to another owner; a
      // refusal leaves the new file this process's own.
      const bool given = give_owner_ && fchown(fd, owner_, group_) == 0;
      // The mask narrowed the bits on creation; the old file had them all.
      if (given || set_mode_) fchmod(fd, mode_);
    }
  }
  if (fd < 0) return false;

  out_ = fdopen(fd, "wb");
  if (!out_) {
    int kept = errno;
    ::close(fd);
    unlinkat(dir_fd_, out_name_.c_str(), 0);
    errno = kept;
    return false;
  }
  opened_ = true;
  buffer_ = buffers_->take();
  std::setvbuf(out_, buffer_.get(), _IOFBF, output_buffer_size);
  return true;
}

bool tree_output::finish_writing() {
  if (!out_) return closed_ok_;
  closed_ok_ = std::ferror(out_) == 0;
  if (std::fclose(out_) != 0) closed_ok_ = false;
  out_ = nullptr;
  buffers_->give(std::move(buffer_));
  return closed_ok_;
}

std::unique_ptr<char[]> output_buffers::take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<char[]> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  // Not cleared: the writer fills what it uses, and the pages of a small
  // file's buffer that it never reaches are never touched.
  return std::make_unique_for_overwrite<char[]>(output_buffer_size);
}

void output_buffers::give(std::unique_ptr<char[]> buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(buffer));
}

void output_tree::forget(tree_output* out) {
  auto it = std::find_if(outputs_.begin(), outputs_.end(),
                         [out](const auto& held) { return held.get() == out; });
  if (it == outputs_.end()) return;
  auto [first, last] = in_flight_names_.equal_range(in_flight_key(out->listing_, out->final_name_));
  for (auto held = first; held != last; ++held) {
    if (held->second == out) {
      in_flight_names_.erase(held);
      break;
    }
  }
  outputs_.erase(it);
}

bool output_tree::commit(tree_output* out, std::string_view owner) {
  if (!out) return false;
  bool ok = out->opened_ && out->finish_writing();
  if (ok && out->out_name_ != out->final_name_ &&
      renameat(out->dir_fd_, out->out_name_.c_str(), out->dir_fd_, out->final_name_.c_str()) != 0) {
    ok = false;
  }
  if (!ok) {
    if (out->opened_) unlinkat(out->dir_fd_, out->out_name_.c_str(), 0);
    forget(out);
    return false;
  }
  // The listing learns the name (so another case of it finds it) with its
  // owner; a listing read later keeps both.
  out->listing_->names.tag(out->final_name_) = static_cast<uint32_t>(owners_.size() + 1);
  owners_.append(owner);
  owners_.push_back('\0');
  forget(out);
  return true;
}

void output_tree::remove_directories_made_after(size_t count) {
  while (made_.size() > count) {
    const made_dir& d = made_.back();
    // Only through a parent still open: a descriptor closed meanwhile may
    // have been given to another directory.
    if (auto parent = dirs_.find(d.parent); parent != dirs_.end()) {
      unlinkat(parent->second.fd, d.name.c_str(), AT_REMOVEDIR);
    }
    made_.pop_back();
  }
}

void output_tree::discard(tree_output* out) {
  if (!out) return;
  out->finish_writing();
  if (out->opened_) unlinkat(out->dir_fd_, out->out_name_.c_str(), 0);
  forget(out);
}
