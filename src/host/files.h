// Files as every layer uses them: the C library's buffered streams in
// binary mode, with fixed result conventions and no messages.  A file owns
// its stream; code that only reads or writes borrows the stream.  The
// run's file system opens, creates, locks, renames and removes files by
// name, resolving names as a case-insensitive file system would
// (host/case_lookup.h) through its listing cache.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "host/dir_listing.h"
#include "host/file_lock.h"

// A stream borrowed from its owner.
using stream = FILE*;

// How moving bytes from one stream to another ended: the block copy's and
// the encoders' result.  interrupted: a break is pending, the copy stopped
// between two blocks.
enum copy_result { copy_ok = 0, copy_short_write = 2, copy_short_read = 3, copy_interrupted = 4 };

// An open file: owns its stream (and the stream's buffer, when it was given
// a large one) and closes it when it goes.
class file {
 public:
  file() = default;
  explicit file(stream s) noexcept : s_(s) {}
  ~file() { close_stream(); }
  file(file&& other) noexcept : s_(other.s_), buffer_(std::move(other.buffer_)) {
    other.s_ = nullptr;
  }
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  stream get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

  // Closes the stream now: 0, or -1 when a flush of what was buffered or the
  // close failed.  0 when nothing is open.
  int close_stream();

  // Gives a stream just opened for writing a large buffer; call before any
  // other operation on it.  A write failure then shows only at the next
  // flush, seek or close, so use it only where those are checked.
  void use_large_buffer();

 private:
  stream s_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// origin 0 start, 1 current, 2 end; 0 or -1.  A seek that would land beyond
// the 32-bit range of the format (or before 0) fails and leaves the
// position as it was.
int seek_file(stream s, int64_t offset, int origin);
// The position, or -1 (also when it lies beyond the 32-bit range, which a
// stream reaches by writing or reading past 4 GiB - 1).
int64_t tell_file(stream s);
// Bytes read; 0 at end of file or on error.
size_t read_block(stream s, void* buffer, size_t count);
// Bytes written.
size_t write_block(stream s, const void* buffer, size_t count);
// From now on at most room more bytes may be written to s: a write_block
// that would pass that writes what fits and reports the short count, as on
// a full disk, so a writer stops where the format ends instead of after all
// its input.  One stream at a time; a null s lifts the limit.
void set_write_room(stream s, uint64_t room);
// True when the last limited stream ran out of room.
bool write_room_exhausted();

// Writes count bytes at offset of the file open on s, beside the stream:
// its position and buffer are left alone, so the caller makes sure the
// buffer holds nothing of those bytes (after a flush, say) and seeks before
// it uses the stream again where they matter.  Returns the bytes that
// reached the file: fewer than count when the disk is full or the file may
// grow no further.
size_t write_block_at(stream s, int64_t offset, const void* buffer, size_t count);
// The same for blocks that follow each other in the file, gathered from
// wherever they are in memory: one call to the system for them all.
size_t write_blocks_at(stream s, int64_t offset, std::span<const iovec> blocks);

// Makes the file end at the stream's current position.
void truncate_file(stream s);

// Writes data[0, n) over the bytes at pos of the file behind s, so that a
// kill (SIGKILL) leaves either all of them written or none where the file
// already holds them (bytes past its end extend it), and leaves the stream
// just past them.  False when they could not be written.
bool overwrite_in_place(stream s, int64_t pos, const void* data, size_t n);
// The same, beside the stream (see write_block_at): its position and buffer
// are left alone.  REQUIRES: the buffer holds none of the bytes.
bool overwrite_beside(stream s, int64_t pos, const void* data, size_t n);

// Positions and sizes in an archive are unsigned 32-bit.
constexpr uint64_t max_archive_offset = 0xFFFFFFFFu;
// True when a file of this size, or an archive growing to this offset, can be
// represented in the format.
inline bool fits_in_archive(uint64_t value) { return value <= max_archive_offset; }
// Size of the file behind the stream, or -1.
int64_t stream_size(stream s);

// The files of one run by name: every call resolves its names through the
// listing cache, and locks archives through the run's lock list.  A run has
// one, which the front end makes and lends to each command it runs.
class file_system {
 public:
  // search_cache: see dir_listings.
  explicit file_system(bool search_cache = true) : listings_(search_cache) {}
  file_system(const file_system&) = delete;
  file_system& operator=(const file_system&) = delete;

  // The host spelling of path.
  std::string host_path(const char* path);

  // mode "rb" to read or "r+b" to update; an empty file on failure.
  file open_file(const char* name, const char* mode);
  // Opens an archive as open_file does and locks it against other runs of qob:
  // shared for "rb", exclusive for "r+b" (kept as long as this file system,
  // see held_locks).  While another run holds it, says so once on the
  // standard error stream and waits.  When the name no longer refers to the
  // file once it is locked (a pack replaced the archive meanwhile), opens
  // the name again.  Empty when the name cannot be opened (errno tells why),
  // with errno EINTR when a break ended the wait.
  file open_locked(const char* name, const char* mode);
  // Creates an archive that does not exist yet, opened for update and locked
  // as open_locked does; a dangling symbolic link is followed to create its
  // target.  Empty on failure, with errno EEXIST when the name exists and
  // EINTR when a break ended the wait.
  file create_locked(const char* name);
  // Created or emptied, opened "w+b"; empty on failure.
  file create_file(const char* name);
  // Locks the file open on s exclusively for the rest of the run, without
  // waiting.
  lock_result lock_exclusively(stream s);

  // True when name opens with "rb", or failing that "r+b".
  bool file_exists(const char* name);
  // 0 or -1.
  int delete_file(const char* name);
  // Renames old_name to new_name, never replacing an existing new_name: 0,
  // or -1 with both files left as they were.
  int rename_file(const char* new_name, const char* old_name);
  // Gives the file old_name the further name new_name (a hard link), never
  // replacing an existing new_name: 0, or -1.
  int link_file(const char* new_name, const char* old_name);
  // Renames old_name to new_name in one step, replacing an existing
  // new_name: there is no moment at which new_name is missing.  0, or -1.
  int replace_file(const char* new_name, const char* old_name);

  // Changes the current directory to path, as spelled or as resolved: 0, or
  // -1 on failure.
  int change_directory(const char* path);

  dir_listings& listings() { return listings_; }

 private:
  bool lock_archive(stream s, const char* name, lock_mode mode, bool& interrupted);

  dir_listings listings_;
  held_locks locks_;
  // The archive this run last said it waits for: a run says so once for each
  // archive, however often it has to wait for it.
  std::string waited_for_;
};
