// File times, free space, truncation and renaming: the few services that
// depend on the host beyond plain streams.
#pragma once

#include <cstdint>

#include "archive/streams.h"

// The file's modification time as packed DOS words (local time; odd seconds
// round down; before 1980 becomes 1980-01-01 00:00:00).  True on success.
bool get_file_time(stream s, uint16_t& date, uint16_t& time);
// The same packing of a time in seconds since the epoch; true on success.
bool pack_file_time(int64_t seconds, uint16_t& date, uint16_t& time);
// Flushes s, then sets the file's modification time.  True on success.
bool set_file_time(stream s, uint16_t date, uint16_t time);

// A file's modification time at the host's full precision: commands that
// change an archive in place and give it back its time keep it exactly, not
// only to the two seconds of the packed words.
struct file_stamp {
  int64_t seconds = 0;
  long nanoseconds = 0;
  bool valid = false;
};
file_stamp get_file_stamp(stream s);
// Flushes s, then sets the time; false when stamp is not valid or it fails.
bool set_file_stamp(stream s, const file_stamp& stamp);

// Free bytes of the file system of the current directory (drive 0), capped
// to 32 bits; bytes_per_cluster is its fragment size.  0 for an invalid drive.
uint32_t disk_free_bytes(int drive, uint32_t& bytes_per_cluster);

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
