// Damaging archives deterministically: the map of an archive's structure
// (where its header, entries, data and comments are), and the mutations of
// the sweep, each drawn from a seeded generator so that one index always
// gives the same damaged copy.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hardening {

// Where the pieces of a well-formed archive lie, found by walking its chain.
struct archive_map {
  uint32_t first_entry_pos = 0;
  uint32_t archive_comment_pos = 0;
  uint32_t archive_comment_len = 0;
  std::vector<uint32_t> entry_pos;   // every entry before the end of the chain
  std::vector<uint32_t> entry_size;  // its encoded length
  std::vector<uint32_t> data_pos;
  std::vector<uint32_t> packed_size;
  std::vector<uint32_t> comment_pos;  // 0: none
  std::vector<uint32_t> comment_len;
  uint32_t end_pos = 0;  // the end-of-chain entry
};

// Walks bytes as an archive; throws std::runtime_error when the chain does
// not read to its end (the bases of the sweep must be well-formed).
archive_map map_archive(const std::string& bytes);

// One damaged copy of base: one to three mutations, described in what (one
// short phrase per mutation, for the report of a failure).
std::string damage(const std::string& base, const archive_map& map, std::mt19937& rng,
                   std::string& what);

// Recomputes the entry check of the entry at pos in bytes, so that a change
// to one of its fields is the only thing wrong with it.  Does nothing when
// the entry runs past the end of bytes.
void fix_entry_crc(std::string& bytes, uint32_t pos);

}  // namespace hardening
