// The stream wrappers.  Positions an archive cannot hold (4 GiB and beyond)
// are refused by seek_file and reported as -1 by tell_file, so a command
// never sees a position that wraps to a small number.

#include "host/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/case_lookup.h"

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close_stream();
    s_ = other.s_;
    other.s_ = nullptr;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

int file::close_stream() {
  if (!s_) return 0;
  const int result = std::fclose(s_) == 0 ? 0 : -1;
  s_ = nullptr;
  buffer_.reset();
  return result;
}

void file::use_large_buffer() {
  // Extracted files and packed archives are written in large blocks:
  // stdio's default 4 KiB buffer turns a stored file's copy into many small
  // writes.
  constexpr size_t size = 128 * 1024;
  if (!s_ || buffer_) return;
  buffer_ = std::make_unique<char[]>(size);
  if (std::setvbuf(s_, buffer_.get(), _IOFBF, size) != 0) buffer_.reset();
}

int seek_file(stream s, int64_t offset, int origin) {
  static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  if (origin == 0) {
    if (offset < 0 || static_cast<uint64_t>(offset) > max_archive_offset) return -1;
    return fseeko(s, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
  }
  // A relative seek may land where no archive position can point; then the
  // stream goes back to where it was and the seek fails.
  const off_t before = ftello(s);
  if (fseeko(s, static_cast<off_t>(offset), whence[origin]) != 0) return -1;
  const off_t after = ftello(s);
  if (after >= 0 && static_cast<uint64_t>(after) <= max_archive_offset) return 0;
  if (before >= 0) fseeko(s, before, SEEK_SET);
  return -1;
}

int64_t tell_file(stream s) {
  const off_t pos = ftello(s);
  if (pos < 0 || static_cast<uint64_t>(pos) > max_archive_offset) return -1;
  return static_cast<int64_t>(pos);
}

size_t read_block(stream s, void* buffer, size_t count) {
  return std::fread(buffer, 1, count, s);
}

namespace {

// Run-wide: the one stream whose writes are held within the room the
// archive format leaves (set_write_room), and what is left of it.
struct write_room {
  stream s = nullptr;
  uint64_t left = 0;
  bool exhausted = false;
};
write_room room;

}  // namespace

void set_write_room(stream s, uint64_t left) { room = {s, left, false}; }

bool write_room_exhausted() { return room.exhausted; }

size_t write_block(stream s, const void* buffer, size_t count) {
  if (s != room.s) return std::fwrite(buffer, 1, count, s);
  const size_t fits = count <= room.left ? count : static_cast<size_t>(room.left);
  const size_t written = fits ? std::fwrite(buffer, 1, fits, s) : 0;
  room.left -= written;
  if (fits < count) room.exhausted = true;
  return written;
}

size_t write_block_at(stream s, int64_t offset, const void* buffer, size_t count) {
  const int fd = fileno(s);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, bytes + done, count - done,
                             static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t write_blocks_at(stream s, int64_t offset, std::span<const iovec> blocks) {
  const int fd = fileno(s);
  // What is left of the blocks after a short write.
  std::vector<iovec> left(blocks.begin(), blocks.end());
  size_t first = 0;
  size_t done = 0;
  while (first < left.size()) {
    const int count = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    const ssize_t n =
        pwritev(fd, left.data() + first, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    for (size_t taken = static_cast<size_t>(n); taken > 0 && first < left.size();) {
      iovec& block = left[first];
      if (taken >= block.iov_len) {
        taken -= block.iov_len;
        ++first;
      } else {
        block.iov_base = static_cast<uint8_t*>(block.iov_base) + taken;
        block.iov_len -= taken;
        taken = 0;
      }
    }
  }
  return done;
}

int64_t stream_size(stream s) {
  struct stat st;
  if (fstat(fileno(s), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void truncate_file(stream s) {
  if (s == nullptr) return;
  std::fflush(s);
  const off_t at = ftello(s);
  // A failure has nothing to report: the file keeps its old tail, which no
  // entry points to.
  if (at >= 0 && ftruncate(fileno(s), at) != 0) return;
}

namespace {

// One write(2) of bytes that span two pages of the page cache is copied a
// page at a time, and a pending kill stops it between the pages.  Stores
// through a shared mapping do not stop there: once both pages are mapped
// and writable (each first stored with the byte it holds, so that their
// faults come before anything changes), the bytes go in with a few stores.
bool store_across_pages(int fd, int64_t pos, const void* data, size_t n, int64_t page) {
  const int64_t start = pos / page * page;
  const size_t length = static_cast<size_t>((pos + static_cast<int64_t>(n) + page - 1) / page * page - start);
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
  if (map == MAP_FAILED) return false;
  volatile uint8_t* at = static_cast<uint8_t*>(map) + (pos - start);
  const size_t second = static_cast<size_t>(start + page - pos);  // first byte on the next page
  at[0] = at[0];
  at[second] = at[second];
  std::memcpy(const_cast<uint8_t*>(at), data, n);
  return munmap(map, length) == 0;
}

// overwrite_in_place's bytes, by the file's descriptor.
bool store_in_place(int fd, int64_t pos, const void* data, size_t n) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t end = pos + static_cast<int64_t>(n);
  struct stat st;
  // A mapping holds only what the file holds: bytes past its end are written.
  const bool spans = page > 0 && pos / page != (end - 1) / page && fstat(fd, &st) == 0 &&
                     end <= static_cast<int64_t>(st.st_size);
  if (!spans || !store_across_pages(fd, pos, data, n, page)) {
    if (pwrite(fd, data, n, pos) != static_cast<ssize_t>(n)) return false;
  }
  return true;
}

}  // namespace

bool overwrite_in_place(stream s, int64_t pos, const void* data, size_t n) {
  if (s == nullptr || n == 0) return n == 0;
  if (std::fflush(s) != 0) return false;
  const int fd = fileno(s);
  if (fd < 0) {
    // A stream with no file behind it (one in memory) takes them as one write.
    return fseeko(s, pos, SEEK_SET) == 0 && std::fwrite(data, 1, n, s) == n && std::fflush(s) == 0;
  }
  if (!store_in_place(fd, pos, data, n)) return false;
  // The stream's buffer may hold the old bytes: a seek drops it.
  return fseeko(s, pos + static_cast<int64_t>(n), SEEK_SET) == 0;
}

bool overwrite_beside(stream s, int64_t pos, const void* data, size_t n) {
  if (s == nullptr || n == 0) return n == 0;
  const int fd = fileno(s);
  return fd >= 0 && store_in_place(fd, pos, data, n);
}

std::string file_system::host_path(const char* path) { return ::host_path(listings_, path); }

file file_system::open_file(const char* name, const char* mode) {
  return file(std::fopen(host_path(name).c_str(), mode));
}

// Locks the file open on s; false when the name has come to refer to another
// file meanwhile, or to none, or when a break ended the wait.
bool file_system::lock_archive(stream s, const char* name, lock_mode mode, bool& interrupted) {
  const int fd = fileno(s);
  lock_result result = locks_.try_lock(fd, mode);
  if (result == lock_result::busy) {
    if (waited_for_ != name) {
      std::fprintf(stderr, "Qob:  Waiting for another qob run to release %s...\n", name);
      std::fflush(stderr);
      waited_for_ = name;
    }
    result = locks_.wait_lock(fd, mode);
  }
  interrupted = result == lock_result::interrupted;
  if (interrupted) return false;
  return result != lock_result::locked || names_open_file(host_path(name).c_str(), fd);
}

file file_system::open_locked(const char* name, const char* mode) {
  const lock_mode lock = std::strchr(mode, '+') ? lock_mode::exclusive : lock_mode::shared;
  for (;;) {
    file f = open_file(name, mode);
    bool interrupted = false;
    if (!f || lock_archive(f.get(), name, lock, interrupted)) return f;
    if (interrupted) {
      f.close_stream();
      errno = EINTR;
      return file();
    }
  }
}

file file_system::create_locked(const char* name) {
  const std::string path = host_path(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 && errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) return file();
  host_created(listings_, path);
  file f(fdopen(fd, "r+b"));
  if (!f) {
    ::close(fd);
    return file();
  }
  bool interrupted = false;
  if (lock_archive(f.get(), name, lock_mode::exclusive, interrupted)) return f;
  // Another run removed or replaced it before this one could lock it: it
  // exists (or existed) all the same.
  f.close_stream();
  errno = interrupted ? EINTR : EEXIST;
  return file();
}

file file_system::create_file(const char* name) {
  const std::string path = host_path(name);
  file f(std::fopen(path.c_str(), "w+b"));
  if (f) host_created(listings_, path);
  return f;
}

lock_result file_system::lock_exclusively(stream s) {
  return locks_.try_lock(fileno(s), lock_mode::exclusive);
}

bool file_system::file_exists(const char* name) {
  file f = open_file(name, "rb");
  // A name that is not there cannot be opened for update either.
  if (!f && errno != ENOENT && errno != ENOTDIR) f = open_file(name, "r+b");
  return static_cast<bool>(f);
}

int file_system::delete_file(const char* name) { return host_remove(listings_, name) == 0 ? 0 : -1; }

int file_system::rename_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(listings_, from);
  host_changed(listings_, to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // The file system has no atomic no-replace rename; a hard link refuses an
  // existing destination just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return 0;
    unlink(to.c_str());
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  // Neither is available (a file system without hard links): check, then
  // rename, which leaves a short window for a racing creator.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return -1;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int file_system::link_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(listings_, to);
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int file_system::replace_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(listings_, from);
  host_changed(listings_, to);
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int file_system::change_directory(const char* path) {
  return chdir(path) == 0 || chdir(host_path(path).c_str()) == 0 ? 0 : -1;
}
