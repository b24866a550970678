// Splitting a path into directory, name and extension.
#pragma once

struct path_parts {
  char dir[257];
  char base_name[9];
  char file_name[256];
  char ext[4];
};

// Paths handed to parse are at most this long.
constexpr unsigned parse_path_limit = 263;

// Fills out from path (unchanged).  Returns false, with out emptied, when
// path is longer than parse_path_limit.
bool parse(path_parts& out, const char* path);
