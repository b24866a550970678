// The files an extraction writes: below the current directory, reached one
// component at a time without following a symbolic link, and written so that
// a file they replace stays whole until its successor is complete.
//
// Use, per output file: enter its directory, find what is at its name, then
// create the output, write it, and commit or discard it.  Several outputs
// may be in flight at once, each written by a thread of its own; the tree
// itself (enter, find, create, commit, discard) belongs to one thread.  An
// output in flight is not there yet for the tree: find and enter say when a
// name is one, and the caller settles it (commits or discards) before it
// decides anything about that name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/dir_listing.h"
#include "host/files.h"

// What is at an output path.
enum class found_kind {
  nothing,
  regular,         // a regular file
  link,            // a symbolic link, dangling or not: replaced, never followed
  special,         // a directory, FIFO, device or socket: never opened
  protected_file,  // a file that must not be written (protect), or a link to one
};

struct found_file {
  found_kind kind = found_kind::nothing;
  std::string name;  // its spelling in the directory: the one asked for or, failing
                     // that, one that equals it ignoring ASCII case
  // Its modification time as packed DOS words (all bits set when unknown);
  // a link's own time, not its target's.
  uint16_t date = 0xFFFF;
  uint16_t time = 0xFFFF;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  // Whether this tree wrote the file in this run, and the owner text given
  // to commit then.
  bool written = false;
  std::string written_by;
  // An output in flight goes to this name, or to one equal to it ignoring
  // ASCII case: what is there now is not what will be there.
  bool in_flight = false;
};

// How entering a directory ended.
enum class dir_result {
  ok,
  missing,        // a component does not exist and none was to be made
  not_directory,  // a component is something other than a directory
  link,           // a component is a symbolic link
  unsafe,         // a ".." component
  in_flight,      // a component is the name of an output in flight
  failed,         // the host refused (errno tells)
};

class output_tree;

// The write buffers of a tree's outputs, shared by the threads that write
// them: an output holds one only while its file is open, so there are never
// more than files open at once, however many outputs are in flight.
class output_buffers {
 public:
  std::unique_ptr<char[]> take();
  void give(std::unique_ptr<char[]> buffer);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// An output in flight, owned by the tree that made it.  The tree decides its
// name when it reserves it; opening the file, writing it and closing it are
// the work of one thread at a time, any thread, so that these costs are the
// writer's.  Commit and discard are the tree's.
class tree_output {
 public:
  // Creates the file: at its final name when nothing was there (never
  // replacing a file that appeared meanwhile), else under a temporary name
  // beside the old one, with the old one's permission bits and, where this
  // process may give them, its owner and group.  A regular file that this
  // process may not write is not replaced.  False on failure (errno tells),
  // with nothing created.
  bool open_new();
  // The open file's stream; null before open.
  std::FILE* stream() const { return out_; }
  // Closes the stream (the writer's last step) and gives its buffer back:
  // false when a write or the close failed, and commit then fails.
  bool finish_writing();

 private:
  friend class output_tree;
  std::FILE* out_ = nullptr;
  bool opened_ = false;
  bool closed_ok_ = true;
  int dir_fd_ = -1;
  dir_listing* listing_ = nullptr;  // the directory's: one per directory
  std::string out_name_;            // the name it is written under
  std::string final_name_;          // the name it gets at commit
  // What open needs of the file it replaces (replacing: there is one).
  bool replacing_ = false;
  bool replacing_regular_ = false;
  mode_t mode_ = 0666;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  bool give_owner_ = false;  // another owner or group than this process's
  bool set_mode_ = false;    // the mask would narrow the bits
  uint64_t name_state_ = 0;  // of its temporary names
  output_buffers* buffers_ = nullptr;  // the tree's
  std::unique_ptr<char[]> buffer_;     // while the file is open
};

class output_tree {
 public:
  // The tree starts at the current directory; its listings are those of
  // fs's cache.
  explicit output_tree(file_system& fs);
  ~output_tree();
  output_tree(const output_tree&) = delete;
  output_tree& operator=(const output_tree&) = delete;

  // The file open in s, or the file at path (resolved as fs.host_path does,
  // and through links), is never written under any name: find reports it, and
  // any link to it, as protected_file.  A path where nothing is protects
  // nothing.
  void protect_stream(std::FILE* s);
  void protect_path(const char* path);

  // Enters dir, a "/"-separated path relative to the current directory
  // (empty and "." components are skipped; an empty dir is the current
  // directory).  Each component is the directory of that spelling or,
  // failing that, one whose name equals it ignoring ASCII case; with make,
  // a missing one is created with the spelling given.
  dir_result enter(std::string_view dir, bool make);

  // What is at name in the entered directory.
  found_file look_up(std::string_view name);

  // Reserves the output for name in the entered directory, found there as
  // old: a new file at name when nothing is there, else a new file beside
  // old that commit renames over it.  Null (errno EPERM) when old is
  // neither a regular file nor a link; no file is made until the output is
  // opened.
  // REQUIRES: old is not in flight.
  tree_output* reserve_output(const found_file& old, std::string_view name);
  // Reserves and opens: null on failure (errno tells), with nothing left
  // behind.
  tree_output* create(const found_file& old, std::string_view name);

  // Closes the output unless its writer did and puts it in place; owner is
  // remembered as the output's written_by.  False when a write, the close
  // or the rename failed: the output is removed, and a file it was to
  // replace stays whole.  The output is gone either way.
  bool commit(tree_output* out, std::string_view owner);

  // Closes and removes the output (a file its open did not make stays); a
  // file it was to replace stays whole.  The output is gone; null does
  // nothing.
  void discard(tree_output* out);

  // Outputs reserved and not yet committed or discarded.
  size_t in_flight() const { return outputs_.size(); }

  // The directories enter has made so far.
  size_t directories_made() const { return made_.size(); }
  // Removes the directories made after the first count, the latest first,
  // those that are empty: a run that ends gives back what it made for the
  // outputs it drops.  The tree is not to be used after it.
  void remove_directories_made_after(size_t count);

 private:
  struct dir_node {
    int fd = -1;
    dir_listing* names = nullptr;
  };
  using identity = std::pair<dev_t, ino_t>;

  dir_result open_child(const dir_node& parent, std::string_view name, bool make, dir_node& out,
                        bool& made_it);
  bool adopt(int fd, bool made, dir_node& out);
  folded_names& names_of(const dir_node& dir);
  bool is_in_flight(const dir_node& dir, std::string_view name) const;
  void forget(tree_output* out);
  void close_all_but_root();

  file_system& fs_;
  std::unordered_map<std::string, dir_node> dirs_;  // by path as entered
  dir_listing unlisted_root_;  // the current directory, when it cannot be opened
  std::vector<identity> protected_;
  // The directories made, in order: each by its parent's path as entered
  // and its name.
  struct made_dir {
    std::string parent;
    std::string name;
  };
  std::vector<made_dir> made_;
  // The owner texts given to commit, each ended by a NUL; a name's tag in
  // its directory's listing is the offset of its owner's text plus one.
  std::string owners_;
  dir_node current_;
  mode_t umask_ = 022;
  uid_t euid_ = 0;
  gid_t egid_ = 0;
  uint64_t name_state_ = 0;  // of the temporary names

  // The outputs in flight, and those of them by directory listing and
  // folded name (an entry's name is looked up against every output in
  // flight).
  std::vector<std::unique_ptr<tree_output>> outputs_;
  std::unordered_multimap<uint64_t, const tree_output*> in_flight_names_;
  output_buffers buffers_;
};
