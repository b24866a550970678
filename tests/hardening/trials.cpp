/*
 * Makes repeatable input files, runs qob on them and judges the archive that results. A
 * known_files map supplies what is written to disk and can also tell the survey what each entry
 * may hold. The survey walks the chain of entries in this process and decodes data only after
 * reaching the end, while tests_ok relies on the verdict qob prints.
 */
#include "hardening/trials.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "archive/format.h"
#include "support/archive_writer.h"
#include "support/entry_data.h"

namespace fs = std::filesystem;

namespace hardening {

// The same size and seed give the same bytes, and a shorter size gives a prefix of a longer one,
// since only the end is cut.
std::string file_content(size_t size, uint32_t seed) {
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // True when the top four bits are zero, about one step in sixteen; otherwise x >> 20 lies
    // between 256 and 4095.
    if (x >> 28 == 0) {
      s.push_back(static_cast<char>(x >> 16));  // a little noise
    } else {
      s += "line " + std::to_string(x >> 20) + " of file " + std::to_string(seed) + "\n";
    }
  }
  s.resize(size);
  return s;
}

void write_files(const fs::path& dir, const known_files& files) {
  for (const auto& [path, contents] : files) {
    fs::create_directories((dir / path).parent_path());
    qobtest::write_file(dir / path, contents.front());
  }
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

void qob_ok(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
  child_result r = run_child(args, {.cwd = dir, .input = input, .timeout_seconds = 120});
  if (r.status != 0) {
    throw std::runtime_error("qob " + args[0] + " gave status " + std::to_string(r.status) + "\n" +
                             r.out + r.err);
  }
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Builds the form that known_files uses as its key: directory "src" and name "a.c" become
// "src/a.c". A long name wins over the short one.
std::string stored_path(const dir_entry& e) {
  std::string name = e.long_name_len ? e.long_name : e.short_name;
  return e.dir_name_len ? std::string(e.dir_name) + "/" + name : name;
}

}  // namespace

survey survey_archive(const fs::path& path, const known_files& known) {
  survey s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    s.problem = "the archive is missing";
    return s;
  }
  archive_header h{};
  read_archive_header(h, f);
  uint32_t pos = h.first_entry_pos;
  // The bound ends a chain that links back to itself, which would otherwise be followed forever.
  for (int guard = 0; guard < 200000 && !s.chain_ok; ++guard) {
    dir_entry e{};
    if (fseeko(f, pos, SEEK_SET) != 0 || read_dir_entry(e, f) != 0 || e.entry_tag != fmt::tag ||
        e.entry_crc != 0) {
      s.problem = "the chain breaks at " + std::to_string(pos);
      break;
    }
    // The entry with next position 0 only marks the end and is not collected, so an archive
    // holding just that entry passes with an empty list.
    if (e.next_entry_pos == 0) {
      s.chain_ok = true;
      break;
    }
    s.entries.push_back({pos, e, stored_path(e)});
    pos = e.next_entry_pos;
  }
  if (!s.chain_ok && s.problem.empty()) s.problem = "the chain does not end";
  for (const auto& se : s.entries) {
    // Only the first problem is kept, and a broken chain skips all decoding.
    if (!s.problem.empty()) break;
    bool ok;
    std::string data = qobtest::decoded_data(f, se.e, ok);
    if (!ok) {
      s.problem = se.path + " does not decode to its CRC";
      break;
    }
    if (known.empty()) continue;
    auto k = known.find(se.path);
    if (k == known.end()) {
      s.problem = "unknown entry " + se.path;
    } else if (std::find(k->second.begin(), k->second.end(), data) == k->second.end()) {
      s.problem = se.path + " holds data it was never given";
    }
  }
  std::fclose(f);
  return s;
}

bool tests_ok(const fs::path& archive, std::string& why) {
  child_result r = run_child({"xN", archive.string()}, {.cwd = archive.parent_path(), .timeout_seconds = 120});
  // An archive whose entries are all deleted has nothing to test, which the
  // test command reports with status 1 and no other complaint.
  bool seems_ok = r.out.find("Archive seems OK.\n") != std::string::npos;
  bool nothing_matched = r.out.find("No files matched.\n") != std::string::npos &&
                         r.out.find("WARNING:") == std::string::npos &&
                         r.out.find("ERROR:") == std::string::npos &&
                         r.out.find("FATAL:") == std::string::npos;
  // Status 1 needs both messages and no complaint; status 0 needs only the OK line.
  bool ok = seems_ok && (r.status == 0 || (r.status == 1 && nothing_matched));
  if (!ok) why = "qob xN gave status " + std::to_string(r.status) + ":\n" + r.out + r.err;
  return ok;
}

std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories get no item, so an empty one leaves no trace in the map.
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_bytes(e.path());
  }
  return out;
}

}  // namespace hardening
