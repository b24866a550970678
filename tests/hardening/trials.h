// What the interrupt, kill and fault trials share: a working directory
// prepared once and copied for each trial, the files it was made from, and
// the checks that an archive survived (its chain reads to its end, every
// entry is intact and its data decodes to a file it was made from).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/records.h"
#include "hardening/child.h"
#include "support/run_qob.h"

namespace hardening {

// Paths (as stored: directory and name with "/") and every content that a
// stored entry of that path may rightly hold.
using known_files = std::map<std::string, std::vector<std::string>>;

// Compressible text with some noise, different for each seed.
std::string file_content(size_t size, uint32_t seed);

// Writes every file of files (its first content) below dir.
void write_files(const std::filesystem::path& dir, const known_files& files);

// Copies the tree below from into the (existing, empty) directory to.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs qob in dir and throws std::runtime_error unless it ends with status 0.
void qob_ok(const std::filesystem::path& dir, const std::vector<std::string>& args,
            const std::string& input = {});

struct stored_entry {
  uint32_t pos;
  dir_entry e;
  std::string path;  // directory and name, as stored
};

struct survey {
  bool chain_ok = false;  // the chain reads to an end-of-chain entry
  std::string problem;    // why not, or what is wrong with an entry
  std::vector<stored_entry> entries;
};

// Walks the archive at path: the chain must read to its end with every entry
// intact (tag and entry check), every entry's data must decode with the
// right CRC-16 and size, and, when known is not empty, equal one of the
// contents known for its path.  problem is empty when all of that holds.
// Not thread-safe (the decoders share process-wide state).
survey survey_archive(const std::filesystem::path& path, const known_files& known = {});

// qob xN on the archive: true when it ends with status 0 and, for an
// archive with live entries, "Archive seems OK.".  why holds its output
// otherwise.
bool tests_ok(const std::filesystem::path& archive, std::string& why);

// Every regular file below dir, by its path relative to dir.
std::map<std::string, std::string> files_below(const std::filesystem::path& dir);

std::string read_bytes(const std::filesystem::path& path);

}  // namespace hardening
