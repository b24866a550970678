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
// The search slots: four over the host's directory search.  A found path is
// spelled as on the disk, its directory part included, whatever the case the
// pattern was typed in.  A pattern that matches nothing is handed back once,
// unchanged, so the caller can name it in its report; a path that would not
// fit the slot's buffer is passed over, as is the whole search of a pattern
// that does not fit.

#include "names/file_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/memory.h"
#include "core/report.h"
#include "host/dir_search.h"
#include "names/path_text.h"
#include "names/shown_name.h"
#include "names/wildcard.h"

namespace {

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

search_result run_search(const char* search_pattern) {
  search_result r;
  nextfile(0, search_pattern, 0);
  while (char* path = nextfile(1, nullptr, 0)) {
    r.paths.emplace_back(path);
  }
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
  expansion(char** list, int room, const char* ex1, const char* ex2, const char* ex3)
      : list_(list), room_(room), ex1_(ex1), ex2_(ex2), ex3_(ex3) {}

  bool full() const { return stored_ >= room_; }
  int stored() const { return stored_; }
  int longest() const { return longest_; }
  bool missed() const { return missed_; }

  // Adds the paths of one argument; false when it accepted none.
  bool expand(const char* arg) {
    size_t arg_len = std::strlen(arg);
    char* copy = static_cast<char*>(pool_alloc(arg_len + 4));
    std::memcpy(copy, arg, arg_len + 1);
    const char* name_pattern = str_dup(name_part(copy));
    if (arg_len > 0 && copy[arg_len - 1] == '/') {
      std::strcat(copy, "*.*");
      name_pattern = "*";
    } else {
      std::strcpy(name_part(copy), "*.*");
    }
    // An empty name pattern matches no path, not even the pattern handed back.
    if (name_pattern[0] == '\0') return false;

    search_result& found = search(copy);
    bool accepted_any = false;
    auto consider = [&](const std::string& path) {
      if (!accepts(path.c_str(), name_pattern)) return;
      if (full()) {
        missed_ = true;
        return;
      }
      list_[stored_++] = str_dup(path.c_str());
      if (static_cast<int>(path.size()) > longest_) longest_ = static_cast<int>(path.size());
      accepted_any = true;
    };
    if (is_literal(name_pattern)) {
      const std::vector<size_t>* hits = lookup(found, name_pattern);
      if (!hits) return false;
      auto spelled_so = [&](size_t i) {
        return std::strcmp(name_part(found.paths[i].c_str()), name_pattern) == 0;
      };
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

  // With the host's cache off, every argument searches afresh.
  search_result& search(const char* pattern) {
    if (!dir_cache_enabled()) return scratch_ = run_search(pattern);
    auto found = searches_.find(pattern);
    if (found == searches_.end()) found = searches_.emplace(pattern, run_search(pattern)).first;
    return found->second;
  }

  char** list_;
  int room_;
  const char *ex1_, *ex2_, *ex3_;
  int stored_ = 0;
  int longest_ = 0;
  bool missed_ = false;
  std::unordered_map<std::string, search_result> searches_;
  search_result scratch_;
};

// Sorts in name order and drops every entry equal to the one before it
// (exact repeats sort next to each other); returns the new count.
int sort_unique(char** names, int n) {
  std::sort(names, names + n, name_before);
  auto end = std::unique(names, names + n,
                         [](const char* a, const char* b) { return std::strcmp(a, b) == 0; });
  return static_cast<int>(end - names);
}

}  // namespace

int makelist(int count, char** args, char** list, int list_limit, const char* exclude1,
             const char* exclude2, const char* exclude3, int& longest) {
  longest = 0;
  if (list_limit < 1) return 0;
  int room = list_limit - 1;
  expansion ex(list, room, exclude1, exclude2, exclude3);
  int next = 0;
  int missed = 0;
  for (; next < count && !ex.full(); ++next) {
    if (!ex.expand(args[next])) {
      prterror('e', "Could not open %s\n", display_name(args[next]).c_str());
      ++missed;
    }
  }
  // Full with nothing left over is no loss: the last argument's last path
  // just fitted.  Names left out are files not added, and fail the run.
  if (ex.missed() || (ex.full() && next < count)) {
    prterror('w', "Some filenames ignored -- can only handle %d.\n", room);
    ++missed;
  }
  int n = sort_unique(list, ex.stored());
  list[n] = nullptr;
  longest = ex.longest();
  return missed;
}

namespace {

constexpr size_t slot_text_size = 256;

struct find_slot {
  char pattern[slot_text_size];
  bool pattern_fits;
  bool first_pending;
  dir_search search;
  char result[slot_text_size];
};

find_slot slots[find_slots];

}  // namespace

char* nextfile(int what, const char* pattern, int slot) {
  if (slot < 0 || slot >= find_slots) return nullptr;
  find_slot& s = slots[slot];
  if (what == 0) {
    size_t len = pattern ? std::strlen(pattern) : 0;
    s.pattern_fits = pattern && len < slot_text_size;
    if (s.pattern_fits) std::memcpy(s.pattern, pattern, len + 1);
    s.first_pending = true;
    s.search = dir_search{};
    return nullptr;
  }
  if (!s.pattern_fits) return nullptr;

  bool first = s.first_pending;
  s.first_pending = false;
  for (const char* name = first ? dir_find_first(s.search, s.pattern) : dir_find_next(s.search);
       name; name = dir_find_next(s.search)) {
    const std::string& dir = s.search.dir;
    size_t name_len = std::strlen(name);
    if (dir.size() + name_len >= slot_text_size) continue;
    std::memcpy(s.result, dir.data(), dir.size());
    std::memcpy(s.result + dir.size(), name, name_len + 1);
    return s.result;
  }
  if (!first) return nullptr;
  std::strcpy(s.result, s.pattern);
  return s.result;
}
