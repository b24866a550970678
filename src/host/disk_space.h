// The free space left for the files a command writes.
#pragma once

#include <cstdint>

// Free bytes of the file system of the current directory (drive 0), capped
// to 32 bits; bytes_per_cluster is its fragment size.  0 for an invalid drive.
uint32_t disk_free_bytes(int drive, uint32_t& bytes_per_cluster);
