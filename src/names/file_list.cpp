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
// Hidden names, those that begin with ".", are taken the way a shell's
// wildcards take them: only by a name pattern that begins with "." itself,
// so ".profile" and ".*" name them, and "*", "dir/" and "a-z" do not.  The
// names "." and ".." are never files, and a walk never enters them.
//
// Walking trees (make_tree_list).  An argument that ends with "/", or whose
// name part is "." or "..", names a directory as a whole; any other argument
// takes, besides its files, the directories its name part matches, under
// the same rules (hidden ones only by a pattern that begins with ".").
// Every directory so taken is walked down to its last level: each level
// takes its files and enters its subdirectories as "*" would, so hidden
// files and directories below the top are left out.  Symbolic links to
// files count as files; links to directories are not directories here, so
// they are never entered, and a directory met again (a bind mount of one of
// its ancestors) is walked once.  A directory that cannot be read is
// reported as an argument is ("Could not open"), and the rest goes on.  The
// paths keep the directory as the argument spells it ("./src/a.c" for
// "./src"), except that "." itself adds nothing ("a.c" for "."), and their
// order is the list's one sort.
//
// A search over the host's directory search spells a found path as on the
// disk, its directory part included, whatever the case the pattern was typed
// in.  A pattern that matches nothing is handed back once, unchanged, so the
// caller can name it in its report; a path of 256 characters or more is
// passed over, as is the whole search of a pattern that long.

#include "names/file_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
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

// A hidden name is taken only by a name pattern that begins with "." too.
bool hidden_from(const char* name, const char* name_pattern) {
  return name[0] == '.' && name_pattern[0] != '.';
}

// The arguments that name a directory as a whole under a walk: "dir/", "."
// and "..", each with any directory part.
bool names_whole_directory(const std::string& arg) {
  if (!arg.empty() && arg.back() == '/') return true;
  const char* name = name_part(arg.c_str());
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The prefix of the paths below the directory arg names as a whole: arg
// without its final separators, then one "/"; "" for the current directory,
// which adds nothing to them.
std::string directory_prefix(std::string arg) {
  while (arg.size() > 1 && arg.back() == '/') arg.pop_back();
  if (arg == ".") return "";
  if (arg != "/") arg += '/';
  return arg;
}

// The paths that one search pattern yields, in search order, and an index of
// them by folded name part, built when first needed; for a walk, the
// directory's subdirectories too.
struct search_result {
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::vector<size_t>> by_name;
  bool indexed = false;
  dir_files listing;
};

// Under a walk a pattern handed back is no file: its directory may hold
// directories only.
search_result run_search(file_system& fs, const char* search_pattern, bool walk) {
  search_result r;
  file_search search(fs);
  search.start(search_pattern, true);
  while (const char* path = search.next()) r.paths.emplace_back(path);
  if (walk && search.handed_back()) r.paths.clear();
  if (walk) r.listing = list_dir_files(fs.listings(), search_pattern);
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

// Calls take for each of names that name_pattern takes: a literal pattern
// takes the name spelled as it is when there is one, else every name it
// equals ignoring case; any other pattern takes every name it matches.
template <class Take>
void take_matches(const std::vector<std::string>& names, const char* name_pattern, Take take) {
  auto matches = [&](const std::string& n) {
    return wildcard_match(n.c_str(), name_pattern) ||
           (is_letter_range(name_pattern) && in_letter_range(n.c_str(), name_pattern));
  };
  const bool literal = is_literal(name_pattern);
  const bool exact = literal && std::find(names.begin(), names.end(), name_pattern) != names.end();
  for (const std::string& n : names) {
    if (exact ? n == name_pattern : matches(n)) take(n);
  }
}

class expansion {
 public:
  expansion(file_system& fs, int room, bool recurse, const char* ex1, const char* ex2,
            const char* ex3)
      : fs_(fs), room_(room), recurse_(recurse), ex1_(ex1), ex2_(ex2), ex3_(ex3) {}

  bool full() const { return static_cast<int>(list_.paths.size()) >= room_; }
  bool missed() const { return missed_; }
  file_list& list() { return list_; }

  // The directories that could not be read in a walk, reported as they
  // were met.
  int unreadable() const { return unreadable_; }

  // Adds the paths of one argument; false when it accepted none.
  bool expand(const char* arg) {
    if (recurse_ && names_whole_directory(arg)) return walk(directory_prefix(arg), false);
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
      if (accepts(path.c_str(), name_pattern.c_str()) && take(path)) accepted_any = true;
    };
    if (is_literal(name_pattern.c_str())) {
      const std::vector<size_t>* hits = lookup(found, name_pattern.c_str());
      auto spelled_so = [&](size_t i) { return name_part(found.paths[i].c_str()) == name_pattern; };
      bool exact = hits && std::any_of(hits->begin(), hits->end(), spelled_so);
      for (size_t i = 0; hits && i < hits->size() && !missed_; ++i) {
        if (!exact || spelled_so((*hits)[i])) consider(found.paths[(*hits)[i]]);
      }
    } else {
      for (size_t i = 0; i < found.paths.size() && !missed_; ++i) consider(found.paths[i]);
    }
    if (recurse_ && found.listing.dirs) {
      take_matches(*found.listing.dirs, name_pattern.c_str(), [&](const std::string& dir) {
        if (hidden_from(dir.c_str(), name_pattern.c_str())) return;
        walk(found.listing.dir + dir + "/", true);
        accepted_any = true;
      });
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
    if (excluded(name) || hidden_from(name, name_pattern)) return false;
    if (wildcard_match(name, name_pattern)) return true;
    return is_letter_range(name_pattern) && in_letter_range(name, name_pattern);
  }

  // With the search cache off, every argument searches afresh.
  search_result& search(const std::string& pattern) {
    if (!fs_.listings().search_cache()) return scratch_ = run_search(fs_, pattern.c_str(), recurse_);
    auto found = searches_.find(pattern);
    if (found == searches_.end()) {
      found = searches_.emplace(pattern, run_search(fs_, pattern.c_str(), recurse_)).first;
    }
    return found->second;
  }

  // Takes every file below the directory whose paths begin with top (a "/"
  // at its end, "" for the current directory); false when the directory
  // cannot be read, which is reported here only when report_top says so.
  // Each level is one listing; the levels wait on a stack, so no depth of
  // tree runs the program's own stack out.
  bool walk(const std::string& top, bool report_top) {
    std::vector<std::string> levels = {top};
    std::set<std::pair<dev_t, ino_t>> walked;
    bool top_read = false;
    while (!levels.empty()) {
      const std::string prefix = std::move(levels.back());
      levels.pop_back();
      const dir_files level = list_dir_files(fs_.listings(), (prefix + "*").c_str());
      if (!level.names) {
        if (prefix != top || report_top) {
          std::string shown = prefix.substr(0, prefix.size() - 1);
          prterror('e', "Could not open %s\n", display_name(shown.c_str()).c_str());
          ++unreadable_;
        }
        continue;
      }
      if (prefix == top) top_read = true;
      if (!walked.insert(level.identity).second) continue;
      for (const std::string& name : *level.names) {
        if (hidden_from(name.c_str(), "*") || excluded(name.c_str())) continue;
        take(level.dir + name);
      }
      // Reversed onto the stack, so the levels come off in name order.
      for (auto d = level.dirs->rbegin(); d != level.dirs->rend(); ++d) {
        if (!hidden_from(d->c_str(), "*")) levels.push_back(level.dir + *d + "/");
      }
    }
    return top_read;
  }

  // Adds path to the list; false, noting the miss, when the list is full.
  bool take(const std::string& path) {
    if (full()) {
      missed_ = true;
      return false;
    }
    list_.paths.push_back(path);
    list_.longest = std::max(list_.longest, static_cast<int>(path.size()));
    return true;
  }

  file_system& fs_;
  int room_;
  bool recurse_;
  const char *ex1_, *ex2_, *ex3_;
  file_list list_;
  bool missed_ = false;
  int unreadable_ = 0;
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

// Expands every argument, or those that fit, into one sorted list.
file_list expand_all(expansion& ex, std::span<char* const> args, int room) {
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
  list.missed = missed + ex.unreadable();
  return list;
}

}  // namespace

file_list makelist(file_system& fs, std::span<char* const> args, int list_limit,
                   const char* exclude1, const char* exclude2, const char* exclude3) {
  if (list_limit < 1) return {};
  int room = list_limit - 1;
  expansion ex(fs, room, false, exclude1, exclude2, exclude3);
  return expand_all(ex, args, room);
}

file_list make_tree_list(file_system& fs, std::span<char* const> args) {
  constexpr int room = std::numeric_limits<int>::max();
  expansion ex(fs, room, true, nullptr, nullptr, nullptr);
  return expand_all(ex, args, room);
}

void file_search::start(const char* pattern, bool hidden_too) {
  pattern_fits_ = pattern && std::strlen(pattern) < search_text_size;
  pattern_ = pattern_fits_ ? pattern : "";
  hidden_too_ = hidden_too;
  handed_back_ = false;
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
    if (!hidden_too_ && hidden_from(name.c_str(), name_pattern_)) continue;
    if (!every_name && !wildcard_match(name.c_str(), name_pattern_)) continue;
    if (files_.dir.size() + name.size() >= search_text_size) continue;
    result_ = files_.dir + name;
    ++next_;
    return result_.c_str();
  }
  if (!first) return nullptr;
  handed_back_ = true;
  result_ = pattern_;
  return result_.c_str();
}
