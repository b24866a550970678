// Every argument is expanded by listing its whole directory and filtering the
// names with the program's own matcher, so the host's matching rules never
// decide what is selected.  Paths keep the disk's spelling, directory part
// included; arguments and names meet with ASCII case folded.
//
// Linear expansion: a shell turns "dir/*" into one argument per file, and
// each argument lists the same directory again.  The host reads a directory
// once per run; here the paths of one search are kept for the rest of the
// call, and an argument without wildcards looks its name up among them, by
// its folded bytes, instead of matching every one.  The lookup gives the same
// paths in the same order as the full scan: for a pattern free of '*' and
// '?', a match is plain equality of the folded name parts.
//
// A name typed in full names the file of that very spelling when the
// directory holds one, as the host's lookup of a path does; only when none
// is spelled so does it take every file it equals ignoring case, so that no
// choice between two files that differ only in case is made without a word.
//
// The list is sorted by folded bytes (names differing only in case by their
// plain bytes) and an exact repeat, the same path found by overlapping
// arguments, is dropped.  Two paths that differ only in case are both kept:
// the caller decides what an archive that folds case makes of them.
//
// A search over the host's directory search spells a found path as on the
// disk, its directory part included, whatever the case the pattern was typed
// in.  A pattern that matches nothing is handed back once, unchanged, so the
// caller can name it in its report; a path of 256 characters or more is
// passed over, as is the whole search of a pattern that long.

#include "names/file_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/report.h"
#include "names/path_text.h"
#include "names/shown_name.h"
#include "names/wildcard.h"

namespace {

// The longest text a search handles, its terminator included.
constexpr size_t search_text_size = 256;

bool is_literal(const char* pattern) {
  return !std::strpbrk(pattern, "*?") && !is_letter_range(pattern);
}

// The paths that one search pattern yields, in search order, and an index of
// them by folded name part, built when first needed.
struct search_result {
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::vector<size_t>> by_name;
  bool indexed = false;
};

search_result run_search(file_system& fs, const char* search_pattern) {
  search_result r;
  file_search search(fs);
  search.start(search_pattern);
  while (const char* path = search.next()) r.paths.emplace_back(path);
  return r;
}

const std::vector<size_t>* lookup(search_result& r, const char* name) {
  if (!r.indexed) {
    for (size_t i = 0; i < r.paths.size(); ++i)
      r.by_name[folded(name_part(r.paths[i].c_str()))].push_back(i);
    r.indexed = true;
  }
  auto found = r.by_name.find(folded(name));
  return found == r.by_name.end() ? nullptr : &found->second;
}

class expansion {
 public:
  expansion(file_system& fs, int room, const char* ex1, const char* ex2, const char* ex3)
      : fs_(fs), room_(room), ex1_(ex1), ex2_(ex2), ex3_(ex3) {}

  bool full() const { return static_cast<int>(list_.paths.size()) >= room_; }
  bool missed() const { return missed_; }
  file_list& list() { return list_; }

  // Adds the paths of one argument; false when it accepted none.
  bool expand(const char* arg) {
    // The search pattern: the argument's directory part and "*.*".
    std::string pattern = arg;
    std::string name_pattern = name_part(arg);
    if (!pattern.empty() && pattern.back() == '/') {
      pattern += "*.*";
      name_pattern = "*";
    } else {
      pattern.resize(pattern.size() - name_pattern.size());
      pattern += "*.*";
    }
    // An empty name pattern matches no path, not even the pattern handed back.
    if (name_pattern.empty()) return false;

    search_result& found = search(pattern);
    bool accepted_any = false;
    auto consider = [&](const std::string& path) {
      if (!accepts(path.c_str(), name_pattern.c_str())) return;
      if (full()) {
        missed_ = true;
        return;
      }
      list_.paths.push_back(path);
      list_.longest = std::max(list_.longest, static_cast<int>(path.size()));
      accepted_any = true;
    };
    if (is_literal(name_pattern.c_str())) {
      const std::vector<size_t>* hits = lookup(found, name_pattern.c_str());
      if (!hits) return false;
      auto spelled_so = [&](size_t i) { return name_part(found.paths[i].c_str()) == name_pattern; };
      bool exact = std::any_of(hits->begin(), hits->end(), spelled_so);
      for (size_t i = 0; i < hits->size() && !missed_; ++i) {
        if (!exact || spelled_so((*hits)[i])) consider(found.paths[(*hits)[i]]);
      }
    } else {
      for (size_t i = 0; i < found.paths.size() && !missed_; ++i) consider(found.paths[i]);
    }
    return accepted_any;
  }

 private:
  bool excluded(const char* name) const {
    if (!ex1_) return false;
    return str_ieq(name, ex1_) || (ex2_ && str_ieq(name, ex2_)) || (ex3_ && str_ieq(name, ex3_));
  }

  bool accepts(const char* path, const char* name_pattern) const {
    const char* name = name_part(path);
    if (excluded(name)) return false;
    if (wildcard_match(name, name_pattern)) return true;
    return is_letter_range(name_pattern) && in_letter_range(name, name_pattern);
  }

  // With the search cache off, every argument searches afresh.
  search_result& search(const std::string& pattern) {
    if (!fs_.listings().search_cache()) return scratch_ = run_search(fs_, pattern.c_str());
    auto found = searches_.find(pattern);
    if (found == searches_.end()) {
      found = searches_.emplace(pattern, run_search(fs_, pattern.c_str())).first;
    }
    return found->second;
  }

  file_system& fs_;
  int room_;
  const char *ex1_, *ex2_, *ex3_;
  file_list list_;
  bool missed_ = false;
  std::unordered_map<std::string, search_result> searches_;
  search_result scratch_;
};

// Sorts in name order and drops every path equal to the one before it
// (exact repeats sort next to each other).
void sort_unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return name_before(a.c_str(), b.c_str()); });
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

file_list makelist(file_system& fs, std::span<char* const> args, int list_limit,
                   const char* exclude1, const char* exclude2, const char* exclude3) {
  if (list_limit < 1) return {};
  int room = list_limit - 1;
  expansion ex(fs, room, exclude1, exclude2, exclude3);
  size_t next = 0;
  int missed = 0;
  for (; next < args.size() && !ex.full(); ++next) {
    if (!ex.expand(args[next])) {
      prterror('e', "Could not open %s\n", display_name(args[next]).c_str());
      ++missed;
    }
  }
  // Full with nothing left over is no loss: the last argument's last path
  // just fitted.  Names left out are files not added, and fail the run.
  if (ex.missed() || (ex.full() && next < args.size())) {
    prterror('w', "Some filenames ignored -- can only handle %d.\n", room);
    ++missed;
  }
  file_list list = std::move(ex.list());
  sort_unique(list.paths);
  list.missed = missed;
  return list;
}

void file_search::start(const char* pattern) {
  pattern_fits_ = pattern && std::strlen(pattern) < search_text_size;
  pattern_ = pattern_fits_ ? pattern : "";
  first_pending_ = true;
  files_ = dir_files{};
  next_ = 0;
}

const char* file_search::next() {
  if (!pattern_fits_) return nullptr;
  const bool first = first_pending_;
  first_pending_ = false;
  if (first) {
    files_ = list_dir_files(fs_.listings(), pattern_.c_str());
    name_pattern_ = name_part(pattern_.c_str());
  }
  const bool every_name = std::strcmp(name_pattern_, "*.*") == 0;
  for (; files_.names && next_ < files_.names->size(); ++next_) {
    const std::string& name = (*files_.names)[next_];
    if (!every_name && !wildcard_match(name.c_str(), name_pattern_)) continue;
    if (files_.dir.size() + name.size() >= search_text_size) continue;
    result_ = files_.dir + name;
    ++next_;
    return result_.c_str();
  }
  if (!first) return nullptr;
  result_ = pattern_;
  return result_.c_str();
}
