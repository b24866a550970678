// The modification times of files, as the archive stores them (packed DOS
// words) and at the host's full precision.
#pragma once

#include <cstdint>

#include "host/files.h"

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
// The stamp set_file_time gives for the packed words (not valid when the
// local time cannot be converted).
file_stamp unpack_file_time(uint16_t date, uint16_t time);
