// Files as every layer uses them: the C library's buffered streams in
// binary mode, with fixed result conventions and no messages; their opening,
// locking, positions, sizes, truncation, renaming and removal.
//
// Names given to open_file, create_file, file_exists and the renaming and
// removal calls are resolved on the host as a case-insensitive file system
// would (host/case_lookup.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

using stream = FILE*;

// How moving bytes from one stream to another ended: the block copy's and
// the encoders' result.
enum copy_result { copy_ok = 0, copy_short_write = 2, copy_short_read = 3 };

// A stream value to which writes succeed and vanish; only write_block (and
// the copies built on it) accepts it.
extern stream const null_output;

// mode "rb" to read or "r+b" to update; null on failure.
stream open_file(const char* name, const char* mode);
// Opens an archive as open_file does and locks it against other runs of qob:
// shared for "rb", exclusive for "r+b" (kept until the process ends, see
// host/file_lock.h).  While another run holds it, says so once on the
// standard error stream and waits.  When the name no longer refers to the
// file once it is locked (a pack replaced the archive meanwhile), opens the
// name again.  Null when the name cannot be opened (errno tells why).
stream open_locked(const char* name, const char* mode);
// Creates an archive that does not exist yet, opened for update and locked as
// open_locked does; a dangling symbolic link is followed to create its
// target.  Null on failure, with errno EEXIST when the name exists.
stream create_locked(const char* name);
// Created or emptied, opened "w+b"; null on failure.
stream create_file(const char* name);
// Gives a stream just opened for writing a large buffer (when one is free);
// call before any other operation on it.  A write failure then shows only at
// the next flush, seek or close, so use it only where those are checked.
void use_write_buffer(stream s);
// origin 0 start, 1 current, 2 end; 0 or -1.  A seek that would land beyond
// the 32-bit range of the format (or before 0) fails and leaves the
// position as it was.
int seek_file(stream s, int64_t offset, int origin);
// The position, or -1 (also when it lies beyond the 32-bit range, which a
// stream reaches by writing or reading past 4 GiB - 1).
int64_t tell_file(stream s);
// 0 or -1.
int close_file(stream s);
// Bytes read; 0 at end of file or on error.
size_t read_block(stream s, void* buffer, size_t count);
// Bytes written; count for null_output.
size_t write_block(stream s, const void* buffer, size_t count);
// From now on at most room more bytes may be written to s: a write_block
// that would pass that writes what fits and reports the short count, as on
// a full disk, so a writer stops where the format ends instead of after all
// its input.  One stream at a time; a null s lifts the limit.
void set_write_room(stream s, uint64_t room);
// True when the last limited stream ran out of room.
bool write_room_exhausted();

// True when name opens with "rb", or failing that "r+b".
bool file_exists(const char* name);
// 0 or -1.
int delete_file(const char* name);

// Makes the file end at the stream's current position.
void truncate_file(stream s);

// Renames old_name to new_name, never replacing an existing new_name: 0, or
// -1 with both files left as they were.
int rename_file(const char* new_name, const char* old_name);

// Gives the file old_name the further name new_name (a hard link), never
// replacing an existing new_name: 0, or -1.
int link_file(const char* new_name, const char* old_name);

// Renames old_name to new_name in one step, replacing an existing new_name:
// there is no moment at which new_name is missing.  0, or -1.
int replace_file(const char* new_name, const char* old_name);

// Positions and sizes in an archive are unsigned 32-bit.
constexpr uint64_t max_archive_offset = 0xFFFFFFFFu;
// True when a file of this size, or an archive growing to this offset, can be
// represented in the format.
inline bool fits_in_archive(uint64_t value) { return value <= max_archive_offset; }
// Size of the file behind the stream, or -1.
int64_t stream_size(stream s);
