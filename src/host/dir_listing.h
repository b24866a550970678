// The one cache of directory listings: what this run has read of each
// directory, shared by case resolution (host/case_lookup.h), the directory
// search (host/dir_search.h) and the output tree (host/output_tree.h).
//
// A directory's listing is kept by its device and inode, so every spelling
// of a directory, and a directory renamed meanwhile, meet the same listing.
// Its users ask for it in three ways:
//  - case resolution wants the directory as it is now: the listing is read
//    again when the directory's time says it changed (current);
//  - the output tree reads a directory once and adds what it creates there
//    itself (opened);
//  - a search takes the directory's regular files and subdirectories as
//    they were when it was first searched, for the rest of the run
//    (search_contents).
// The cache belongs to the file system object of a run (host/files.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ascii.h"

// The names of one directory, looked up by an ASCII case-folded comparison
// (A-Z only; every other byte, 0x80 to 0xFF included, compares as it is).
// Each name carries a number for its user, 0 unless set, and what the
// directory said the name is (a dirent d_type; DT_UNKNOWN for names added).
class folded_names {
 public:
  // Adds the names of the directory open at dir_fd (the descriptor stays
  // open and unmoved) to those held; false, adding nothing, when it cannot
  // be read.
  bool read(int dir_fd);
  // Adds name in that spelling unless it is held already.
  void add(std::string_view name) { tag(name); }
  void clear() { names_.clear(); }
  // name itself when it is held in that spelling, else the name equal to
  // it ignoring ASCII case that comes first in byte order; null when none
  // is.
  const std::string* find(std::string_view name) const;
  // The number of name in that very spelling, which is added when missing.
  uint32_t& tag(std::string_view name);
  // The number of name in that very spelling; 0 when it is not held.
  uint32_t tag_of(std::string_view name) const;
  // Keeps the numbers that other held for names held here too.
  void take_tags(const folded_names& other);
  // The regular files among the names (following symbolic links, looked at
  // through dir_fd), in byte order; hidden ones too, which the names layer
  // leaves out where a pattern does not name them.
  std::vector<std::string> regular_files(int dir_fd) const;
  // The directories among the names, in byte order: symbolic links to
  // directories are not among them, so a walk down a tree never follows one.
  std::vector<std::string> directories(int dir_fd) const;

 private:
  struct named {
    std::string text;
    mutable uint32_t tag = 0;
    mutable unsigned char type = 0;  // DT_UNKNOWN
  };
  // Names that fold alike hash and compare alike; a lookup by a plain text
  // builds no name.
  struct fold_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return static_cast<size_t>(folded_hash(text));
    }
    size_t operator()(const named& n) const { return (*this)(n.text); }
  };
  struct fold_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return folded_equal(a, b); }
    bool operator()(const named& a, const named& b) const { return (*this)(a.text, b.text); }
    bool operator()(std::string_view a, const named& b) const { return (*this)(a, b.text); }
    bool operator()(const named& a, std::string_view b) const { return (*this)(a.text, b); }
  };
  const named* held(std::string_view name) const;
  std::unordered_multiset<named, fold_hash, fold_equal> names_;
};

// What a search of one directory finds, as it found it the first time.
struct dir_contents {
  std::vector<std::string> files;  // folded_names::regular_files
  std::vector<std::string> dirs;   // folded_names::directories
  // The directory's device and inode: a walk down a tree that meets a
  // directory again (a bind mount of an ancestor) knows it by them.
  std::pair<dev_t, ino_t> identity{};
};

// What the run knows of one directory.
struct dir_listing {
  folded_names names;
  bool complete = false;  // names holds the whole directory (and what was added since)
  // The directory's modification time when it was last read or when this
  // process last created something in it, and whether case resolution may
  // trust the listing while that time stays (see current).
  struct timespec modified = {};
  bool trusted = false;
  // What the first search of the directory found.
  std::shared_ptr<const dir_contents> contents;
};

class dir_listings {
 public:
  // With search_cache off every search reads its directory afresh, as a host
  // without a cache would (for measurement); the rest caches all the same.
  explicit dir_listings(bool search_cache = true) : search_cache_(search_cache) {}
  dir_listings(const dir_listings&) = delete;
  dir_listings& operator=(const dir_listings&) = delete;

  // The names of the directory at dir ("" for the current directory), read
  // again unless the listing is trusted and the directory's time is the one
  // it was read at.  File systems stamp times in steps (a clock tick, or
  // whole seconds), so a change right after a reading may leave the time as
  // it was: a listing read while the directory's time is that recent is
  // used for its own lookup only.  Null when the directory cannot be read.
  const folded_names* current(const std::string& dir);

  // The listing of the directory open at fd, read on first use; null when
  // fd cannot be looked at.  made: this process has just made the
  // directory, so it holds nothing yet.  The listing stays valid for the
  // life of the cache.
  dir_listing* opened(int fd, bool made);
  // The listing of the directory open at fd, its names read when not yet.
  folded_names& names_of_open(int fd, dir_listing& listing);

  // The regular files and the directories of the directory at dir ("." for
  // the current one), as its first search in this run found them; null when
  // it cannot be read (then it is tried again next time).
  std::shared_ptr<const dir_contents> search_contents(const std::string& dir);

  // This process has just created name in the directory at dir (the host
  // spellings, "" the current directory): a complete listing takes it in
  // and is trusted at the directory's new time.
  void created(const std::string& dir, std::string_view name);
  // This process removed or renamed something in the directory at dir: its
  // listing is read again at its next use by case resolution.
  void changed(const std::string& dir);

  bool search_cache() const { return search_cache_; }
  // Forgets every listing.  REQUIRES: no output tree uses the cache.
  void clear() { by_identity_.clear(); }

 private:
  using identity = std::pair<dev_t, ino_t>;
  dir_listing* at(const std::string& dir, struct stat& st);

  std::map<identity, dir_listing> by_identity_;
  bool search_cache_;
};
