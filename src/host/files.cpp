// The stream wrappers.  Positions an archive cannot hold (4 GiB and beyond)
// are refused by seek_file and reported as -1 by tell_file, so a command
// never sees a position that wraps to a small number.

#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/case_lookup.h"
#include "host/console.h"
#include "host/file_lock.h"

stream const null_output = reinterpret_cast<stream>(~uintptr_t{0});

stream open_file(const char* name, const char* mode) {
  return std::fopen(host_path(name).c_str(), mode);
}

namespace {

// The archive this run last said it waits for: a run says so once for each
// archive, however often it has to wait for it.
std::string waited_for;

// Locks the file open on s; false (s closed) when the name has come to refer
// to another file meanwhile, or to none.
bool lock_archive(stream s, const char* name, lock_mode mode) {
  const int fd = fileno(s);
  lock_result result = try_lock_file(fd, mode);
  if (result == lock_result::busy) {
    if (waited_for != name) {
      std::fprintf(stderr, "Qob:  Waiting for another qob run to release %s...\n", name);
      std::fflush(stderr);
      waited_for = name;
    }
    result = wait_lock_file(fd, mode);
  }
  if (result != lock_result::locked || names_open_file(host_path(name).c_str(), fd)) return true;
  std::fclose(s);
  return false;
}

}  // namespace

stream open_locked(const char* name, const char* mode) {
  const lock_mode lock = std::strchr(mode, '+') ? lock_mode::exclusive : lock_mode::shared;
  for (;;) {
    stream s = open_file(name, mode);
    if (!s || lock_archive(s, name, lock)) return s;
  }
}

stream create_locked(const char* name) {
  const std::string path = host_path(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 && errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) return nullptr;
  host_created(path);
  stream s = fdopen(fd, "r+b");
  if (!s) {
    close(fd);
    return nullptr;
  }
  if (lock_archive(s, name, lock_mode::exclusive)) return s;
  // Another run removed or replaced it before this one could lock it: it
  // exists (or existed) all the same.
  errno = EEXIST;
  return nullptr;
}

namespace {

// Extracted files and packed archives are written in large blocks: stdio's
// default 4 KiB buffer turns a stored file's copy into many small writes.
// Few such streams are open at once; a stream beyond them keeps the default
// buffer.
constexpr size_t write_buffer_size = 128 * 1024;
struct write_buffer {
  stream owner = nullptr;
  char* bytes = nullptr;
};
write_buffer write_buffers[4];

}  // namespace

void use_write_buffer(stream s) {
  for (auto& b : write_buffers) {
    if (b.owner) continue;
    if (!b.bytes) b.bytes = static_cast<char*>(std::malloc(write_buffer_size));
    if (b.bytes && std::setvbuf(s, b.bytes, _IOFBF, write_buffer_size) == 0) b.owner = s;
    return;
  }
}

stream create_file(const char* name) {
  const std::string path = host_path(name);
  stream s = std::fopen(path.c_str(), "w+b");
  if (s) host_created(path);
  return s;
}

int seek_file(stream s, int64_t offset, int origin) {
  static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (s == null_output || origin < 0 || origin > 2) return -1;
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
  if (s == null_output) return -1;
  const off_t pos = ftello(s);
  if (pos < 0 || static_cast<uint64_t>(pos) > max_archive_offset) return -1;
  return static_cast<int64_t>(pos);
}

int close_file(stream s) {
  if (s == null_output) return 0;
  int result = std::fclose(s) == 0 ? 0 : -1;
  // The buffer is kept for the next new file.
  for (auto& b : write_buffers) {
    if (b.owner == s) b.owner = nullptr;
  }
  return result;
}

size_t read_block(stream s, void* buffer, size_t count) {
  if (s == null_output) return 0;
  break_check();
  return std::fread(buffer, 1, count, s);
}

namespace {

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
  if (s == null_output) return count;
  break_check();
  if (s != room.s) return std::fwrite(buffer, 1, count, s);
  const size_t fits = count <= room.left ? count : static_cast<size_t>(room.left);
  const size_t written = fits ? std::fwrite(buffer, 1, fits, s) : 0;
  room.left -= written;
  if (fits < count) room.exhausted = true;
  return written;
}

bool file_exists(const char* name) {
  stream s = open_file(name, "rb");
  // A name that is not there cannot be opened for update either.
  if (!s && errno != ENOENT && errno != ENOTDIR) s = open_file(name, "r+b");
  if (!s) return false;
  std::fclose(s);
  return true;
}

int delete_file(const char* name) { return host_remove(name) == 0 ? 0 : -1; }

int64_t stream_size(stream s) {
  struct stat st;
  if (s == null_output || fstat(fileno(s), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void truncate_file(stream s) {
  if (s == nullptr || s == null_output) return;
  std::fflush(s);
  const off_t at = ftello(s);
  // A failure has nothing to report: the file keeps its old tail, which no
  // entry points to.
  if (at >= 0 && ftruncate(fileno(s), at) != 0) return;
}

int rename_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(from);
  host_changed(to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // The file system has no atomic no-replace rename; a hard link refuses an
  // existing destination just as well.
  if (link(from.c_str(), to.c_str()) == 0) {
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

int link_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(to);
  return link(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int replace_file(const char* new_name, const char* old_name) {
  const std::string from = host_path(old_name);
  const std::string to = host_path(new_name);
  host_changed(from);
  host_changed(to);
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}
