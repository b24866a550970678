// Reading back what a run left in an archive file, for tests that check its
// records rather than qob's output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

#include "archive/chain_walk.h"
#include "archive/records.h"

namespace qobtest {

// The header of the archive at path (all zero when it cannot be read).
inline archive_header header_of(const std::filesystem::path& path) {
  archive_header h{};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    read_archive_header(h, f);
    std::fclose(f);
  }
  return h;
}

// The entries of the archive at path, in chain order, up to the end entry or
// the first unreadable one.
inline std::vector<dir_entry> entries_of(const std::filesystem::path& path) {
  std::vector<dir_entry> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  archive_header h;
  read_archive_header(h, f);
  chain_walk walk(f, h.first_entry_pos);
  dir_entry e;
  while (walk.next(e) == walk_step::entry) out.push_back(e);
  std::fclose(f);
  return out;
}

}  // namespace qobtest
