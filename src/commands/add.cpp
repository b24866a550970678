// The add command: a, u (update and freshen), the move and import modifiers,
// and T, which only dates the archive.
//
// Set-up reads the archive's chain once into the name table (the stored
// names as they were before the run), or writes the header of a new archive.
// Each file is then appended behind the archive's last data: its entry, the
// data marker, the stored data and its comment; the end-of-chain entry is
// written once the last file is in.
//
// Keeping the chain readable at every moment.  A break (or a crash) can end
// the run between any two writes, so nothing is linked before it exists:
//  - a new entry is first written with next_entry_pos 0, which readers take
//    as the end of the chain, and only then linked from the entry before it
//    (or from the header when the chain holds no entry);
//  - once a file's data is complete, an end-of-chain entry is written behind
//    it before the file's entry is rewritten to point there, so the link
//    never reaches past the end of the file; the next file's entry then
//    takes that end-of-chain entry's place;
//  - older entries that the new one replaces are marked deleted (or lose
//    their newest mark) only after the new entry is linked, so a break never
//    leaves a name without its live copy.
// A file that fails is cut off at its data; its entry still ends the chain.

#include "commands/add.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive_pack.h"
#include "archive/block_copy.h"
#include "archive/chain_walk.h"
#include "archive/comment_text.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/export_record.h"
#include "archive/format.h"
#include "archive/name_table.h"
#include "archive/records.h"
#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_encode.h"
#include "codecs/lzh_parallel.h"
#include "codecs/lzw_encode.h"
#include "commands/add_entry.h"
#include "commands/add_options.h"
#include "commands/add_prepare.h"
#include "core/ascii.h"
#include "core/report.h"
#include "core/settings.h"
#include "host/console.h"
#include "host/file_times.h"
#include "host/progress_line.h"
#include "names/file_list.h"
#include "names/path_text.h"
#include "names/short_name.h"
#include "names/shown_name.h"

namespace {

constexpr int list_limit = 3998;  // the file table holds 4000 entries
constexpr int default_width = 20;
constexpr int64_t marker_size = sizeof fmt::data_marker;

// Files and archives the 32-bit sizes and positions cannot hold.
constexpr char too_large[] = "%s is 4 GB or larger and cannot be added.\n";
constexpr char past_the_limit[] = "%s would carry the archive past 4 GB.\n";

// The archive must end at or before this offset: past it the positions of
// the format no longer reach (the end-of-chain entry included).
bool end_fits(int64_t position) {
  return position >= 0 && fits_in_archive(static_cast<uint64_t>(position) + fmt::long_entry_size - 1);
}

// The highest generation of the deleted entries of each name, which the name
// table (live entries only) does not see: a name added again after its
// newest generation was deleted must go above it.  Keyed like the table's
// lookups: the whole path, or only its name part when directories are not
// kept, both with ASCII letters folded.
class deleted_generations {
 public:
  void note(const char* path, uint16_t gen_number) {
    raise(by_path_, folded(path), gen_number);
    raise(by_part_, folded(name_part(path)), gen_number);
  }
  // 0 when no deleted entry has the name.
  uint16_t highest(const char* path, bool parts_only) const {
    const auto& table = parts_only ? by_part_ : by_path_;
    if (table.empty()) return 0;  // the usual case, and no key to make
    auto found = table.find(folded(parts_only ? name_part(path) : path));
    return found == table.end() ? 0 : found->second;
  }

 private:
  using table = std::unordered_map<std::string, uint16_t>;
  static void raise(table& t, std::string key, uint16_t gen_number) {
    uint16_t& held = t[std::move(key)];
    held = std::max(held, gen_number);
  }
  table by_path_, by_part_;
};

// How much data may follow from: all that still lets the archive end where
// end_fits allows.  The writers stop there rather than read all their input.
uint64_t data_room(int64_t from) {
  const uint64_t last_end = max_archive_offset - (fmt::long_entry_size - 1);
  return from >= 0 && static_cast<uint64_t>(from) <= last_end
             ? last_end - static_cast<uint64_t>(from)
             : 0;
}

int64_t position(stream s) { return tell_file(s); }

void seek_to(stream s, int64_t pos) { seek_file(s, pos, 0); }

int64_t end_of(stream s) {
  seek_file(s, 0, 2);
  return tell_file(s);
}

// A record (or a field of one) went out, or the run ends over it: a break
// pending before it ends the run, one that came while it went out is let
// go, as every record is written whole.
void record_written(const status& st) {
  clear_break();
  if (!st.ok()) end_run(st);
}

// A break seen where the run may stop: it ends the run.
void stop_on_break() {
  if (break_pending()) end_run(break_status);
}

// Reads the entry at pos and returns to where the stream was.
void read_entry_at(stream s, uint32_t pos, dir_entry& e) {
  int64_t back = position(s);
  seek_to(s, pos);
  if (status st = read_entry_checked(e, s); !st.ok()) end_run(st);
  seek_to(s, back);
}

// Reads the entry at pos, lets change alter it and rewrites in place what
// changed; the stream returns to where it was.
template <typename Change>
void rewrite_entry_at(stream s, uint32_t pos, Change change) {
  int64_t back = position(s);
  dir_entry e;
  read_entry_at(s, pos, e);
  change(e);
  record_written(rewrite_entry(s, pos, e));
  seek_to(s, back);
}

// A rewrite of an older entry, done once the new one is linked.
struct older_change {
  uint32_t pos;
  bool mark_deleted;  // else only the newest mark is cleared
};

void apply_change(stream s, const older_change& change) {
  rewrite_entry_at(s, change.pos, [&change](dir_entry& e) {
    if (change.mark_deleted) e.deleted_flag = 1;
    e.gen_flags &= static_cast<uint16_t>(~fmt::newest_flag);
  });
}

// The short name of the file at path, and its long and directory names
// (set_entry_names).
bool name_entry(dir_entry& e, const char* path, bool keep_dirs) {
  std::string part = name_part(path);
  str_lower(part.data());
  fix_name(part.c_str(), e.short_name);
  return set_entry_names(e, path, keep_dirs);
}

// The method of every file but imports.
uint8_t method_of(const add_options& o) {
  return o.store_only ? fmt::method_stored
         : o.high_compression ? fmt::method_lzh
                              : fmt::method_lzw;
}

// Whether the decision table of u and n adds the file.  newer: the disk
// file against the stored copy's highest generation.
bool wanted(const add_options& o, bool stored, int newer) {
  if (!o.update_only) return !(o.new_only && stored);
  return stored ? newer > 0 : o.new_only != 0;
}

class add_batch;

// Everything one add run keeps: the archive, what its chain held before
// the run (the name table among it), and what the run did so far.
struct add_run {
  add_run(file_system& fs, const char* archive) : fs(fs), archive_name(archive) {}

  file_system& fs;
  add_options opt;
  const char* archive_name;
  file archive_file;
  stream archive = nullptr;  // archive_file's stream
  bool existed = false;  // false: this run writes the header
  bool created = false;  // this run made the file
  file_stamp found_stamp;  // of an empty file taken as a new archive
  archive_header header{};
  uint16_t gen_limit = 3;
  uint16_t newest_date = 0;
  uint16_t newest_time = 0;
  long deleted_total = 0;
  uint32_t last_entry_pos = 0;
  int longest = default_width;
  int error_count = 0;  // files that could not be opened or stored
  // Names given that found no file, or were left out at the limit: they
  // fail the run, but a move still erases the files it did store.
  int names_missed = 0;
  int files_added = 0;
  bool first_added = true;
  bool file_failed = false;
  // The archive's own file and the backup a pack of it keeps, never added
  // under any name: not by a link, a hard link or another spelling of their
  // names.  Files elsewhere that merely share their names are added.
  archive_identity ids;
  name_table names;               // the live stored names, before the run
  std::vector<std::string> moved;  // paths added, for the move
  // Stored path, ASCII case folded -> the first file of this run stored
  // under it.  The archive holds one entry per folded path.
  std::unordered_map<std::string, std::string> taken;
  deleted_generations deleted_gens;
  // The encoders of the files this thread codes, which make their tables
  // when first used and keep them for every file of the run.  The files
  // coded here are the large ones, or all of them on one thread: the
  // method-2 encoder finds the matches of a large one on every thread.
  encoder_set encoders{thread_count};
  // The bytes of an entry written in one piece, kept for the next.
  std::vector<uint8_t> out;
  // Entries written in one piece go beside the stream: while beside is
  // set, the archive goes on at beside_pos, wherever the stream stands.
  bool beside = false;
  int64_t beside_pos = 0;
  // Files decided but not yet written, which go out before any message
  // (add_with_workers); null when files go one by one.
  add_batch* batch = nullptr;

  void raise_newest(uint16_t date, uint16_t time) {
    if (cmp_date_time(date, time, newest_date, newest_time) > 0) {
      newest_date = date;
      newest_time = time;
    }
  }
};

// Storage methods 0, 1 and 2, straight into the archive.  Each folds the
// file into crc, tells progress how far its reading got, and returns a
// copy_result: a short write or read is the file's failure, which the add
// command reports and cleans up after.
int write_data_by(add_run& run, uint8_t method, stream in, stream out, crc16& crc,
                  progress_line& progress) {
  file_sink sink(out);
  return code_data(run.encoders, method, in, sink, crc, &progress);
}

int store_data(stream in, stream out, crc16& crc, progress_line& progress) {
  return copy_with_crc(in, out, -1, &crc, &progress);
}

// Opens the archive, locked against other runs until this one ends, or
// creates it.  Two runs that create one archive at once both find the file
// and take turns: the first to lock it finds it empty and writes the header,
// the other then finds an archive.  An empty file the user made is a new
// archive likewise.  T never creates one.
void open_archive(add_run& run) {
  const char* name = run.archive_name;
  for (;;) {
    run.archive_file = run.fs.open_locked(name, "r+b");
    if (run.archive_file || errno != ENOENT || run.opt.time_only) break;
    run.archive_file = run.fs.create_locked(name);
    run.created = static_cast<bool>(run.archive_file);
    if (run.archive_file || errno != EEXIST) break;
  }
  if (!run.archive_file) {
    if (errno == EINTR) end_run(break_status);
    fatal("Could not open %s.\n", display_name(name).c_str());
  }
  run.archive = run.archive_file.get();
  run.existed = run.opt.time_only || stream_size(run.archive) != 0;
  if (!run.existed && !run.created) run.found_stamp = get_file_stamp(run.archive);
}

// Notes the identities of the archive and of its backup, which are never
// added.
void note_identities(add_run& run) {
  struct stat archive_stat;
  if (fstat(fileno(run.archive), &archive_stat) == 0) {
    run.ids.device = archive_stat.st_dev;
    run.ids.inode = archive_stat.st_ino;
  }
  struct stat backup_stat;
  if (stat(run.fs.host_path(backup_name_of(run.archive_name).c_str()).c_str(), &backup_stat) == 0) {
    run.ids.backup_exists = true;
    run.ids.backup_device = backup_stat.st_dev;
    run.ids.backup_inode = backup_stat.st_ino;
  }
}

// The walk of the existing chain: the name table, the newest date, the count
// of deleted entries and the last entry; leaves the archive at its
// end-of-chain entry.
void scan_archive(add_run& run) {
  if (status st = check_archive_header(run.header, run.archive, true); !st.ok()) end_run(st);
  run.gen_limit = run.header.gen_settings & fmt::gen_limit_mask;
  // Entries are rewritten in place; one that overlaps the header would
  // overwrite it.
  const uint32_t header_end = run.header.first_entry_pos == fmt::short_header_size
                                  ? fmt::short_header_size
                                  : fmt::header_size;
  chain_walk walk(run.archive, run.header.first_entry_pos);
  dir_entry e;
  for (;;) {
    stop_on_break();
    walk_step step = walk.next(e);
    if (step == walk_step::invalid || walk.pos() < header_end) fatal("%s", invalid_entry_text);
    if (step != walk_step::entry) break;
    run.last_entry_pos = walk.pos();
    const std::string path = entry_full_path(e);
    if (e.deleted_flag) {
      ++run.deleted_total;
      run.deleted_gens.note(path.c_str(), e.gen_number);
      continue;
    }
    run.raise_newest(e.mod_date, e.mod_time);
    run.names.add(path.c_str(), walk.pos(), e.mod_date, e.mod_time, e.gen_flags, e.gen_number);
  }
  seek_to(run.archive, walk.pos());
}

// The header of a new archive, with generations when asked for.
void write_new_header(add_run& run) {
  run.header = header_template;
  if (run.opt.generations_on) run.header.gen_settings = fmt::gen_enabled_flag | 3;
  stop_on_break();
  if (write_archive_header(run.header, run.archive) != 0) fatal("I/O error or disk full.\n");
  run.gen_limit = 3;
  seek_to(run.archive, run.header.first_entry_pos);
}

// Writes bytes at offset, whole whatever a break does meanwhile.
void write_at(stream s, uint32_t offset, const uint8_t* bytes, size_t count) {
  seek_to(s, offset);
  stop_on_break();
  const bool ok = write_block(s, bytes, count) == count;
  clear_break();
  if (!ok) fatal("I/O error or disk full.\n");
}

// Links the entry at pos from the header of an archive whose chain holds no
// entry: first_entry_pos and its check only, the rest of the header stays.
//
// A short header is known by its first entry at 34; once the first entry is
// elsewhere, readers take bytes 34 to 41 (the start of the old end-of-chain
// entry, now unreferenced) as the long header's tail.  Those bytes already
// decode as no archive comment and no generations, what the short form
// means; they are then rewritten as that tail proper.
void link_from_header(add_run& run, uint32_t pos) {
  bool short_form = run.header.first_entry_pos == fmt::short_header_size;
  int64_t back = position(run.archive);
  uint8_t link[8];
  store_le32(link, pos);
  store_le32(link + 4, 0u - pos);
  write_at(run.archive, fmt::h_first_entry_pos, link, sizeof link);
  run.header.first_entry_pos = pos;
  run.header.first_entry_check = 0u - pos;
  if (short_form) {
    const uint8_t tail[fmt::header_size - fmt::short_header_size] = {1};
    write_at(run.archive, fmt::h_type, tail, sizeof tail);
    run.header.header_type = 1;
    run.header.archive_comment_pos = 0;
    run.header.archive_comment_len = 0;
    run.header.gen_settings = 0;
  }
  seek_to(run.archive, back);
}

// Links the entry at pos behind the chain's last entry.
void link_after_last(add_run& run, uint32_t pos) {
  if (run.last_entry_pos == 0) {
    link_from_header(run, pos);
    return;
  }
  rewrite_entry_at(run.archive, run.last_entry_pos,
                   [pos](dir_entry& last) { last.next_entry_pos = pos; });
}

enum class outcome { skipped, added, failed };

// Writes the files run.batch holds, if any, before a message about a later
// file: false when one of them failed, which ends the run's files.
bool write_batch(add_run& run);

class file_adder {
 public:
  // The file is named as the disk spells it, whatever case it was given in.
  file_adder(add_run& run, const char* path)
      : run_(run), host_(run.fs.host_path(path)), path_(host_.c_str()) {}
  // A file a worker opened and perhaps coded; a name that no file spells
  // so is looked up here, and the file opened here.  The worker is done
  // with the name, which moves over.  REQUIRES: ready.done was waited for.
  file_adder(add_run& run, prepared_file& ready)
      : run_(run),
        host_(ready.input.missing ? run.fs.host_path(ready.host.c_str()) : std::move(ready.host)),
        path_(host_.c_str()),
        ready_(ready.input.missing ? nullptr : &ready) {}

  outcome run() {
    if (std::optional<outcome> done = decide()) return *done;
    return write_and_link();
  }

  // What is settled before a byte of the file goes out: whether it is
  // taken, under which name and in place of what.  The outcome when it is
  // not written at all, nothing when write_and_link comes next.
  std::optional<outcome> decide() {
    stop_on_break();
    if (std::optional<outcome> not_taken = open_input()) return *not_taken;
    if (!build_names()) return refuse("The name %s is too long to be stored.\n");
    const std::string key = entry_full_path(e_);
    if (const char* first = name_taken(key)) {
      if (std::strcmp(first, path_) != 0) {
        if (!write_batch(run_)) return outcome::failed;
        prterror('e', "%s is not added: %s has the same name in the archive.\n",
                 display_name(path_).c_str(), display_name(first).c_str());
        return refuse(nullptr);
      }
      return outcome::skipped;  // the same file named twice
    }

    const bool parts_only = !run_.opt.keep_dirs;
    deleted_gen_ = run_.deleted_gens.highest(key.c_str(), parts_only);
    first_pos_ = run_.names.find(key.c_str(), parts_only, found_);
    stored_ = first_pos_ > 0;
    int newer = stored_ ? cmp_date_time(e_.mod_date, e_.mod_time, found_.date, found_.time) : 0;
    if (!wanted(run_.opt, stored_, newer)) {
      if (run_.opt.update_only && stored_ && newer < 0) {
        if (!write_batch(run_)) return outcome::failed;
        prterror('w', "Archived copy of %s is newer.\n", display_name(entry_name(e_)).c_str());
      }
      return outcome::skipped;
    }

    init_new_entry(e_);
    if (!(run_.header.gen_settings & fmt::gen_enabled_flag)) {
      e_.gen_flags = 0;
      e_.gen_number = 0;
    }
    e_.next_entry_pos = 0;
    e_.data_pos = 0;
    at_once_ = ready_ && ready_->data.coded && ready_->data.result == copy_ok &&
               !ready_->data.stored_instead && !run_.opt.import_single && !run_.opt.comment_each &&
               (!run_.first_added || !run_.existed);
    return std::nullopt;
  }

  // The file decided on goes into the archive, is linked and reported.
  outcome write_and_link() {
    place_entry();
    if (!write_data()) return fail();

    if (!run_.opt.import_single) {
      prterror('M', " (%2d%%) ", compression_factor(e_.orig_size, e_.packed_size));
    }
    if (stored_) {
      replace(found_, static_cast<uint32_t>(first_pos_), deleted_gen_);
    } else {
      above_deleted();
    }
    // The verdict follows the link, so that a file reported added is in the
    // archive whatever ends the run next; the comment typed for a file is
    // asked for after its verdict.
    const bool verdict_first = run_.opt.comment_each != 0;
    if (verdict_first) prterror('M', "%s", verdict_);
    if (!take_comment()) return fail();
    if (!link_entry()) return fail();
    if (!verdict_first) prterror('M', "%s", verdict_);
    return added();
  }

  // Whether the file can go out in one write with the files before it,
  // its entry at pos: a file a worker coded whole, written as write_at_once
  // would write it, behind a file already added, that replaces no stored
  // copy and fits in the format there.  Then e_ is the entry as linked;
  // else nothing changed.
  bool join_at(int64_t pos) {
    if (!at_once_ || stored_ || run_.first_added) return false;
    entry_pos_ = pos;
    data_pos_ = pos + fmt::long_entry_size + e_.extra_len + marker_size;
    if (!fits_at_once()) return false;
    decided_ = e_;
    set_data_fields();
    const coded_data& d = ready_->data;
    // fits_at_once saw that the end fits.
    sizes_taken(crc16(d.crc), data_pos_ + static_cast<int64_t>(d.bytes.size()), d.orig_size);
    above_deleted();
    e_.comment_pos = carried_pos_;
    e_.comment_len = carried_len_;
    return true;
  }

  // A file joined (join_at) that goes out on its own after all: a write of
  // several was cut short.
  outcome write_alone() {
    e_ = decided_;
    return write_and_link();
  }

  // The entry of a joined file, as the write of several puts it at its
  // place: the first of them still ends the chain there.  Its size.
  unsigned encode_joined(uint8_t* out, bool first) const {
    return encode_dir_entry(first ? unlinked() : e_, out);
  }
  dir_entry unlinked() const {
    dir_entry e = e_;
    e.next_entry_pos = 0;
    return e;
  }
  const dir_entry& entry() const { return e_; }
  const std::vector<uint8_t>& coded() const { return ready_->data.bytes; }

  // A joined file is in the archive, linked: it is reported as one thread
  // reports it.
  void report_joined() {
    say_name();
    prterror('M', " (%2d%%) ", compression_factor(e_.orig_size, e_.packed_size));
    prterror('M', "%s", verdict_);
    added();
  }

 private:
  // Opens the file to add, an ordinary one only: opening a pipe or a device
  // could wait for ever.  The archive itself is left out as its own name
  // is, without a word; the open file is looked at again, as the name may
  // have changed.  Nothing when the file is open and taken, else what
  // became of it.
  std::optional<outcome> open_input() {
    opened_input got = ready_ ? std::move(ready_->input) : open_to_add(path_, run_.ids);
    switch (got.kind) {
      case input_kind::open:
        break;
      case input_kind::cannot_open:
        return refuse("Could not open %s.\n");
      case input_kind::is_archive:
        return outcome::skipped;
      case input_kind::too_large:
        return refuse(too_large);
    }
    in_ = std::move(got.in);
    mod_date_ = got.mod_date;
    mod_time_ = got.mod_time;
    file_size_ = static_cast<uint64_t>(got.size);
    if (run_.opt.import_single && !read_single_header(in_.get(), path_, single_)) {
      return refuse(nullptr);
    }
    return std::nullopt;
  }

  // A file not taken, counted like one that cannot be opened; format null
  // when the message was given already.
  outcome refuse(const char* format) {
    if (format) {
      if (!write_batch(run_)) return outcome::failed;
      prterror('e', format, display_name(path_).c_str());
    }
    in_.close_stream();
    ++run_.error_count;
    return outcome::skipped;
  }

  bool build_names() {
    if (run_.opt.import_single) {
      set_import_names(e_, single_);
      return true;
    }
    e_.mod_date = mod_date_;
    e_.mod_time = mod_time_;
    e_.file_attr = 0;
    e_.host_system = 0;
    return name_entry(e_, path_, run_.opt.keep_dirs != 0);
  }

  // Claims the stored path key (the new entry's) for this file; the path of
  // the file of this run that claimed it first, or null when this one is.
  // Stored paths that differ only in case are one name here, as in the
  // name table, so a second file would replace the first without a word.
  const char* name_taken(std::string key) {
    str_lower(key.data());
    auto [at, fresh] = run_.taken.try_emplace(std::move(key), path_);
    return fresh ? nullptr : at->second.c_str();
  }

  // Where the entry goes, and data_pos behind it and the marker.  The first
  // file added to an existing archive takes the end-of-chain entry's place
  // when it fits there; otherwise it goes to the end of the file and is
  // linked from the last entry once it is written.  A damaged end-of-chain
  // entry can claim more room than the file holds: the data then starts
  // behind the new entry, which is written last and must not cover it.
  void place_entry() {
    stream a = run_.archive;
    if (run_.beside && !at_once_) {
      seek_to(a, run_.beside_pos);
      run_.beside = false;
    }
    entry_pos_ = run_.beside ? run_.beside_pos : position(a);
    unsigned size = fmt::long_entry_size + static_cast<unsigned>(e_.extra_len);
    if (!run_.first_added || !run_.existed) {
      if (at_once_) {
        first_ = e_;  // written with its data
      } else {
        record_written(write_entry_checked(e_, a));
      }
    } else {
      dir_entry end{};
      read_dir_entry(end, a);
      int end_size = end.entry_type < fmt::long_entry
                         ? static_cast<int>(fmt::short_entry_size)
                         : static_cast<int>(fmt::long_entry_size) + end.extra_len;
      if (static_cast<int>(size) > end_size) {
        entry_pos_ = end_of(a);
        record_written(write_entry_checked(e_, a));
        link_after_last(run_, static_cast<uint32_t>(entry_pos_));
      } else {
        seek_to(a, entry_pos_);
      }
    }
    int64_t behind_entry = entry_pos_ + size;
    data_pos_ = (run_.first_added ? std::max(end_of(a), behind_entry) : behind_entry) + marker_size;
  }

  // Steps from the marker to a complete, possibly stored-instead, data part.
  bool write_data() {
    stream a = run_.archive;
    const add_options& o = run_.opt;
    if (at_once_ && !fits_at_once()) {
      at_once_ = false;
      record_written(write_entry_checked(first_, a));
    }
    if (!end_fits(data_pos_)) return beyond_format(past_the_limit);
    set_data_fields();
    if (at_once_) return write_at_once();
    seek_to(a, data_pos_ - marker_size);
    if (write_block(a, fmt::data_marker, marker_size) != marker_size) {
      return copy_failed(copy_short_write);
    }
    if (o.import_single) {
      prterror('m', "%-12s <== %-*s -- ", display_name(e_.short_name).c_str(), run_.longest,
               display_name(path_).c_str());
    } else {
      say_name();
    }

    crc16 crc;
    if (ready_ && ready_->data.coded) {
      int64_t end = 0;
      int64_t orig = 0;
      if (const std::optional<bool> done = put_prepared(crc, end, orig)) {
        return *done && sizes_taken(crc, end, orig);
      }
    }
    // What a worker read of the file is read again, from the start.
    if (ready_ && ready_->data.started) seek_file(in_.get(), 0, 0);
    set_write_room(a, data_room(data_pos_));
    int result;
    progress_line progress(file_size_, !o.import_single);
    if (o.import_single) {
      result = copy_export_data(in_.get(), a, single_, crc);
    } else {
      result = write_data_by(run_, e_.method, in_.get(), a, crc, progress);
    }
    progress.erase();
    stop_on_break_in(result);
    if (result != copy_ok) return data_failed(result);
    // The data goes out now, so that a full disk fails the data that found
    // no room, whatever the stream's buffer held back.
    if (std::fflush(a) != 0) return data_failed(copy_short_write);

    int64_t end = position(a);
    // The size is what the copy read from the start to the end of the file,
    // not the file's length afterwards: a file that shrinks or grows while it
    // is read still gets an entry whose size, CRC and data agree.
    int64_t orig = tell_file(in_.get());
    if (orig < 0) return beyond_format(too_large);
    // Sizes compare unsigned: files of 2 GB and more are still stored only
    // when compression did not help.
    if (!o.import_single && e_.method != fmt::method_stored && end - data_pos_ >= orig) {
      if (!store_instead(crc, progress)) return false;
      end = position(a);
      orig = tell_file(in_.get());
      if (orig < 0) return beyond_format(too_large);
    }
    set_write_room(nullptr, 0);
    return sizes_taken(crc, end, orig);
  }

  // The fields that say where and how the data is stored.
  void set_data_fields() {
    const add_options& o = run_.opt;
    e_.data_pos = static_cast<uint32_t>(data_pos_);
    e_.need_major = o.high_compression ? 2 : 1;
    e_.need_minor = o.high_compression ? 1 : 0;
    e_.deleted_flag = 0;
    e_.comment_pos = 0;
    e_.comment_len = 0;
    e_.method = o.import_single ? single_.method : method_of(o);
  }

  // Only deleted generations of the name are left: the file goes above
  // them.
  void above_deleted() {
    if ((e_.gen_flags & fmt::gen_enabled_flag) && deleted_gen_ != 0) {
      e_.gen_number = static_cast<uint16_t>(deleted_gen_ + 1);
    }
    verdict_ = "added\n";
  }

  void say_name() { prterror('m', "%-*s -- ", run_.longest, display_name(path_).c_str()); }

  // What follows a file linked and reported.
  outcome added() {
    in_.close_stream();
    run_.raise_newest(e_.mod_date, e_.mod_time);
    run_.files_added += 1;
    run_.first_added = false;
    if (run_.opt.move_files) run_.moved.emplace_back(path_);
    return outcome::added;
  }

  // Whether the entry, the marker, the coded data and the end of the chain
  // go out in one write: they follow each other, and all fit in the format.
  bool fits_at_once() const {
    const uint64_t data = ready_->data.bytes.size();
    const int64_t entry_size = fmt::long_entry_size + e_.extra_len;
    return data_pos_ == entry_pos_ + entry_size + marker_size && end_fits(data_pos_) &&
           data <= data_room(data_pos_) && end_fits(data_pos_ + static_cast<int64_t>(data)) &&
           ready_->data.orig_size >= 0;
  }

  // The entry as place_entry would have written it, the marker, the data a
  // worker coded and the end-of-chain entry, in one write: the entry says
  // next_entry_pos 0, so the chain ends at it until it is linked, whatever
  // part of the write is on the disk.  A write cut short fails where the
  // piece by piece writes would have failed.
  bool write_at_once() {
    stream a = run_.archive;
    coded_data& d = ready_->data;
    uint8_t entry[fmt::entry_buffer_size];
    uint8_t end_entry[fmt::entry_buffer_size];
    const unsigned entry_size = encode_dir_entry(first_, entry);
    const unsigned end_size = encode_dir_entry(end_of_chain_entry(), end_entry);
    std::vector<uint8_t>& out = run_.out;
    out.assign(entry, entry + entry_size);
    out.insert(out.end(), fmt::data_marker, fmt::data_marker + marker_size);
    out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    out.insert(out.end(), end_entry, end_entry + end_size);
    const int64_t data_size = static_cast<int64_t>(d.bytes.size());
    stop_on_break();
    const size_t written =
        std::fflush(a) == 0 ? write_block_at(a, entry_pos_, out.data(), out.size()) : 0;
    if (written < entry_size) end_run(status::failure("I/O error or disk full.\n"));
    say_name();
    const size_t before_end = out.size() - end_size;
    if (written < before_end) return data_failed(copy_short_write);
    end_written_ = written == out.size();
    stop_on_break();
    return sizes_taken(crc16(d.crc), data_pos_ + data_size, d.orig_size);
  }

  // The data ends at end, orig bytes of the file were read.
  bool sizes_taken(const crc16& crc, int64_t end, int64_t orig) {
    if (!end_fits(end)) return beyond_format(past_the_limit);
    e_.orig_size = static_cast<uint32_t>(orig);
    e_.next_entry_pos = static_cast<uint32_t>(end);
    e_.packed_size = static_cast<uint32_t>(end - data_pos_);
    e_.data_crc = crc.value();
    return true;
  }

  // The data a worker coded goes out as one thread would have written it,
  // with the same failures at the same bytes: the compressed data, or, when
  // that was stored instead, first as much room as the compressed data
  // took, then the file stored.  Nothing when the writer must code the file
  // itself after all: the worker stopped for a break that has been let go
  // since.  Else whether the data is in.
  std::optional<bool> put_prepared(crc16& crc, int64_t& end, int64_t& orig) {
    stream a = run_.archive;
    coded_data& d = ready_->data;
    if (d.result == copy_interrupted && !break_pending()) return std::nullopt;
    stop_on_break_in(d.result);
    const uint64_t room = data_room(data_pos_);
    if (d.stored_instead) {
      if (d.compressed_size > room) return beyond_format(past_the_limit);
      if (!room_for(d.compressed_size)) return data_failed(copy_short_write);
      e_.method = fmt::method_stored;
    }
    set_write_room(a, room);
    const bool written = d.result == copy_ok &&
                         write_block(a, d.bytes.data(), d.bytes.size()) == d.bytes.size() &&
                         std::fflush(a) == 0;
    if (!written) {
      if (d.stored_instead) return store_failed();
      return data_failed(d.result == copy_ok ? copy_short_write : d.result);
    }
    stop_on_break();
    end = position(a);
    orig = d.orig_size;
    if (orig < 0) return beyond_format(too_large);
    crc = crc16(d.crc);
    set_write_room(nullptr, 0);
    return true;
  }

  // Whether the archive can grow by count bytes of data, which one thread
  // would have written there before it stored the file instead: the last
  // of them is written and the data cut off again.
  bool room_for(uint64_t count) {
    stream a = run_.archive;
    if (count == 0) return true;
    bool ok = seek_file(a, data_pos_ + static_cast<int64_t>(count) - 1, 0) == 0 &&
              write_block(a, "", 1) == 1 && std::fflush(a) == 0;
    seek_to(a, data_pos_);
    truncate_file(a);
    return ok;
  }

  // The compressed data came out no smaller than the file: it is stored as
  // it is instead, from the start of the file.
  bool store_instead(crc16& crc, progress_line& progress) {
    stream a = run_.archive;
    seek_to(a, data_pos_);
    truncate_file(a);
    e_.method = fmt::method_stored;
    seek_file(in_.get(), 0, 0);
    crc = crc16();
    set_write_room(a, data_room(data_pos_));
    int result = store_data(in_.get(), a, crc, progress);
    progress.erase();
    stop_on_break_in(result);
    if (result == copy_ok && std::fflush(a) == 0) return true;
    return store_failed();
  }

  // The file could not be stored instead of its compressed data.
  bool store_failed() {
    if (write_room_exhausted()) return data_failed(copy_short_write);
    set_write_room(nullptr, 0);
    put_text("I/O error or disk full.\n");
    ++run_.error_count;
    return false;
  }

  // A break while the data went out ends the run; the entry (next_entry_pos
  // still 0) or the old end-of-chain entry ends the chain.
  void stop_on_break_in(int result) {
    if (result == copy_interrupted || break_pending()) end_run(break_status);
  }

  bool copy_failed(int result) {
    prterror('F', result == copy_short_read ? "Read error.\n" : "I/O error or disk full.\n");
    ++run_.error_count;
    return false;
  }

  // A failed write (or read) of the data, which may be the end of the room
  // the format leaves; the room is lifted.  The compressors' failures have
  // texts of their own.
  bool data_failed(int result) {
    bool past = write_room_exhausted();
    set_write_room(nullptr, 0);
    if (past) return beyond_format(past_the_limit);
    if (run_.opt.import_single || e_.method == fmt::method_stored) return copy_failed(result);
    prterror('F', result == copy_short_read ? "Error reading input file during compression.\n"
                                            : "Error writing during compression.\n");
    ++run_.error_count;
    return false;
  }

  // A file whose sizes the format cannot hold fails like a failed copy.
  bool beyond_format(const char* format) {
    prterror('F', format, display_name(path_).c_str());
    ++run_.error_count;
    return false;
  }

  // The file's data is cut off; its entry (next_entry_pos still 0) or the old
  // end-of-chain entry ends the chain.  No more files are taken.
  outcome fail() {
    run_.beside = false;
    if (seek_file(run_.archive, data_pos_, 0) != 0) seek_file(run_.archive, 0, 2);
    truncate_file(run_.archive);
    in_.close_stream();
    run_.file_failed = true;
    return outcome::failed;
  }

  // The comment the entry carries over from the one it replaces, the one
  // its export brings along, or one typed now (c).
  bool take_comment() {
    e_.comment_pos = carried_pos_;
    e_.comment_len = carried_len_;
    if (run_.opt.import_single && single_.comment_len != 0) {
      int result = copy_export_comment(in_.get(), run_.archive, e_, single_);
      stop_on_break_in(result);
      if (result != copy_ok) return copy_failed(result);
    }
    if (run_.opt.comment_each && !input_ended()) {
      show_entry_comment(e_, run_.archive, true, entry_name(e_));
      if (status st = enter_entry_comment(e_, run_.archive, path_); !st.ok()) end_run(st);
    }
    return true;
  }

  // The end of the chain goes behind the data and comment before the entry
  // points at it; the older entries it replaces are changed last.
  bool link_entry() {
    int64_t next = at_once_ ? e_.next_entry_pos : position(run_.archive);
    if (!end_fits(next)) return beyond_format(past_the_limit);
    e_.next_entry_pos = static_cast<uint32_t>(next);
    if (run_.opt.import_single) take_single_sizes(e_, single_);

    if (!at_once_) {
      record_written(write_end_entry(run_.archive));
      record_written(rewrite_entry(run_.archive, static_cast<uint32_t>(entry_pos_), e_));
    } else {
      // The end of the chain went out with the data, or failed there.
      if (!end_written_) record_written(status::failure("I/O error or disk full.\n"));
      const uint32_t pos = static_cast<uint32_t>(entry_pos_);
      record_written(rewrite_entry_beside(run_.archive, pos, first_, e_));
    }
    for (int i = 0; i < change_count_; ++i) {
      apply_change(run_.archive, changes_[i]);
      if (changes_[i].mark_deleted) ++run_.deleted_total;
    }
    // The stream has nothing of its own to write and need not move: the
    // next entry written in one piece goes to next as well.
    run_.beside = at_once_ && change_count_ == 0;
    run_.beside_pos = next;
    if (!run_.beside) seek_to(run_.archive, next);
    return true;
  }

  // The generation rules and the replacement of the stored copy; the older
  // entries are rewritten later, once the new one is linked.
  //
  // The highest generation always hands on its comment and its newest mark,
  // also when it is the first match and not generation 1 (the rest of its
  // generations deleted or packed away): kept, its mark would make two
  // newest generations of one name whenever it is not deleted here.
  //
  // The new entry is always the newest generation, numbered above every
  // stored one, deleted ones included (deleted_gen, their highest): after
  // the newest was deleted, the highest live one has lost its newest mark,
  // and its number + 1 may be the deleted one's.
  void replace(const name_match& found, uint32_t first_pos, uint16_t deleted_gen) {
    bool delete_first = false;
    if ((run_.header.gen_settings & fmt::gen_enabled_flag) &&
        (found.gen_flags & fmt::gen_enabled_flag)) {
      dir_entry highest;
      read_entry_at(run_.archive, found.position, highest);
      carried_pos_ = highest.comment_pos;
      carried_len_ = highest.comment_len;
      changes_[change_count_++] = {found.position, false};
      e_.gen_number = static_cast<uint16_t>(std::max(found.highest_gen, deleted_gen) + 1);
      e_.gen_flags = found.gen_flags | fmt::newest_flag;
      unsigned limit = found.gen_flags & fmt::gen_limit_mask;
      if (limit == 0) limit = run_.gen_limit;
      if (run_.gen_limit != 0 && run_.gen_limit < limit) limit = run_.gen_limit;
      if (limit != 0 && static_cast<uint16_t>(e_.gen_number - found.first_gen) >= limit) {
        verdict_ = "replaced+\n";
        delete_first = true;
      } else {
        verdict_ = "added+\n";
      }
    } else {
      verdict_ = "replaced\n";
      delete_first = true;
    }
    if (delete_first) {
      dir_entry first;
      read_entry_at(run_.archive, first_pos, first);
      if (first.comment_len != 0) {
        carried_pos_ = first.comment_pos;
        carried_len_ = first.comment_len;
      }
      changes_[change_count_++] = {first_pos, true};
    }
  }

  add_run& run_;
  const std::string host_;
  const char* path_;
  prepared_file* ready_ = nullptr;
  file in_;
  uint16_t mod_date_ = 0;
  uint16_t mod_time_ = 0;
  dir_entry e_{};
  export_header single_{};
  uint64_t file_size_ = 0;  // when opened: the measure of its progress
  int64_t entry_pos_ = 0;
  int64_t data_pos_ = 0;
  uint32_t carried_pos_ = 0;
  uint16_t carried_len_ = 0;
  older_change changes_[2]{};
  // What decide found in the name table.
  name_match found_{};
  int64_t first_pos_ = 0;  // the stored copy's first entry, when stored_
  bool stored_ = false;
  uint16_t deleted_gen_ = 0;
  dir_entry decided_{};  // e_ as decided, before join_at
  const char* verdict_ = "";  // added, replaced, ...
  // The entry goes out with its data in one write (write_at_once); first_
  // is the entry as it was written, before it was linked.
  bool at_once_ = false;
  bool end_written_ = false;
  dir_entry first_{};
  int change_count_ = 0;
};

// Files that workers coded whole, written together: one write of their
// entries, markers and data back to back, each entry linked to the next and
// the last followed by the end of the chain, then one link that makes them
// all part of the archive, then their reports in order.  The archive ends up
// byte for byte as when they go one by one (write_at_once): every entry as
// it is finally linked, the same end entry behind the last.
//
// Until the link the chain still ends at the first of them, whose entry
// goes out with next_entry_pos 0 over the end entry it replaces (both say
// 0 there, so a write cut short anywhere leaves the chain ending there);
// the files behind it are unreachable.  The link rewrites only that entry's
// next_entry_pos and check, in one piece a kill cannot cut.  So a kill
// leaves either none of the files in the archive or all of them, and none
// was reported before.
//
// A file goes in only when nothing is printed or read before its write:
// a message about a later file first writes those held (write_batch).
class add_batch {
 public:
  explicit add_batch(add_run& run) : run_(run) { run_.batch = this; }
  ~add_batch() { run_.batch = nullptr; }
  add_batch(const add_batch&) = delete;
  add_batch& operator=(const add_batch&) = delete;

  bool empty() const { return files_.empty(); }
  // Files taken up since the last write of the files held, whether they
  // joined or not: the caller lets their memory go once they are written.
  size_t taken_up() const { return taken_up_; }
  size_t let_go() { return std::exchange(taken_up_, 0); }
  void pass(size_t count = 1) { taken_up_ += count; }
  bool full() const { return taken_up_ >= most_files || bytes_ >= most_bytes; }

  // Holds the file decided on when it can go out with the files held.
  bool join(std::unique_ptr<file_adder>& adder) {
    const int64_t pos = files_.empty() ? start() : files_.back()->entry().next_entry_pos;
    if (!adder->join_at(pos)) return false;
    if (files_.empty()) start_ = pos;
    bytes_ += adder->coded().size();
    files_.push_back(std::move(adder));
    ++taken_up_;
    return true;
  }

  // Writes, links and reports the files held: false when one of them
  // failed, which ends the run's files.
  bool write() {
    if (files_.empty()) return true;
    const bool ok = files_.size() == 1 ? write_alone() : write_together() || write_alone();
    files_.clear();
    bytes_ = 0;
    return ok;
  }

 private:
  // The iovecs of a write stay well under the system's limit of 1,024.
  static constexpr size_t most_files = 64;
  static constexpr size_t most_bytes = size_t{4} << 20;

  // Where the archive goes on.  The stream holds nothing unwritten
  // afterwards: the files held are written beside it.
  int64_t start() {
    if (run_.beside) return run_.beside_pos;
    std::fflush(run_.archive);
    return position(run_.archive);
  }

  // False when the write was cut short: nothing is linked or reported yet.
  bool write_together() {
    const size_t count = files_.size();
    entries_.resize((count + 1) * fmt::entry_buffer_size);
    blocks_.clear();
    uint8_t* at = entries_.data();
    size_t total = 0;
    auto add_block = [&](const void* bytes, size_t size) {
      blocks_.push_back({const_cast<void*>(bytes), size});
      total += size;
    };
    for (size_t i = 0; i < count; ++i) {
      const unsigned size = files_[i]->encode_joined(at, i == 0);
      add_block(at, size);
      add_block(fmt::data_marker, marker_size);
      add_block(files_[i]->coded().data(), files_[i]->coded().size());
      at += size;
    }
    add_block(at, encode_dir_entry(end_of_chain_entry(), at));
    stop_on_break();
    stream a = run_.archive;
    if (std::fflush(a) != 0 || write_blocks_at(a, start_, blocks_) != total) return false;
    stop_on_break();
    const file_adder& first = *files_.front();
    record_written(rewrite_entry_beside(a, static_cast<uint32_t>(start_), first.unlinked(), first.entry()));
    for (auto& f : files_) f->report_joined();
    run_.beside = true;
    run_.beside_pos = files_.back()->entry().next_entry_pos;
    return true;
  }

  // One by one, each failing where it would have failed alone: what a
  // write of several left behind is written over or cut off again.
  bool write_alone() {
    for (auto& f : files_) {
      if (f->write_alone() == outcome::failed) return false;
    }
    return true;
  }

  add_run& run_;
  std::vector<std::unique_ptr<file_adder>> files_;
  size_t taken_up_ = 0;
  size_t bytes_ = 0;
  int64_t start_ = 0;
  std::vector<uint8_t> entries_;
  std::vector<iovec> blocks_;
};

bool write_batch(add_run& run) { return !run.batch || run.batch->write(); }

// The files to add, in turn: the expanded file arguments (with r, the trees
// below the directories among them, however many files they hold), or the
// names read from standard input.
class path_source {
 public:
  path_source(add_run& run, std::span<char* const> files) : run_(run) {
    if (run.opt.names_from_stdin) return;
    file_list found =
        run.opt.recurse ? make_tree_list(run.fs, files) : makelist(run.fs, files, list_limit);
    // A file named that is not there (or cannot be searched for) fails the
    // run.
    run.names_missed += found.missed;
    run.longest = found.longest;
    list_ = std::move(found.paths);
  }

  // The next path, or null when there are no more.  The path stays valid
  // until the next call.
  const char* next() {
    if (!run_.opt.names_from_stdin) return listed_ < list_.size() ? list_[listed_++].c_str() : nullptr;
    input_result got = read_stdin_name(typed_);
    if (got == input_result::interrupted) end_run(break_status);
    if (got == input_result::ended) return nullptr;
    if (run_.opt.move_files && taken_ == list_limit) {
      over_limit_ = true;
      return nullptr;
    }
    ++taken_;
    return typed_.c_str();
  }

  // Once every path given was taken up: the names left out at the limit,
  // which the files before them were added without.
  void report_left_out() {
    if (!over_limit_) return;
    prterror('w', "Some filenames ignored -- can only handle %d.\n", list_limit);
    ++run_.names_missed;
  }

 private:
  add_run& run_;
  std::vector<std::string> list_;
  size_t listed_ = 0;
  std::string typed_;
  int taken_ = 0;
  bool over_limit_ = false;
};

// One file at a time on this thread: open it, decide, code it into the
// archive, link it.
void add_one_by_one(add_run& run, path_source& paths) {
  while (const char* path = paths.next()) {
    if (file_adder(run, path).run() == outcome::failed) return;
  }
  paths.report_left_out();
}

// What a worker need not code for u and n: a file they leave out by the
// stored copy's time, or by its being stored at all.  The writer decides
// again in its turn; these are the same rules on the same name.
coding_hint hint_for(add_run& run, const char* host_path) {
  const add_options& o = run.opt;
  if (!o.update_only && !o.new_only) return {};
  dir_entry e{};
  if (!name_entry(e, host_path, o.keep_dirs != 0)) return {};
  name_match found{};
  const bool stored = run.names.find(entry_full_path(e).c_str(), !o.keep_dirs, found) > 0;
  using when = coding_hint::when;
  if (!o.update_only) return {o.new_only && stored ? when::never : when::always};
  if (!stored) return {o.new_only ? when::always : when::never};
  return {when::newer, found.date, found.time};
}

// Files in flight at most per worker thread.  They are handed out in
// batches of half of that once half of them are written, so that a worker
// finds several files waiting when it wakes.  A deep window keeps the
// writer going while workers lose their cores to other processes on a busy
// machine.  A file in flight may hold its descriptor until it is written
// (one left to the writer, or not wanted), so the window stays well inside
// the usual limit of 1,024 open files.
constexpr size_t files_per_worker = 32;
constexpr size_t most_in_flight = 512;

// On a terminal a file's progress shows once its work takes over a second
// (host/progress_line.h).  A file that may take that long is coded by the
// writer, under its progress line; workers code the smaller ones, which
// take a fraction of a second with any method.
constexpr size_t shows_progress_from = size_t{1} << 20;

// A method-2 file large enough for its matches to be found ahead on every
// thread is coded by the writer too, whose encoder does that
// (codecs/lzh_encode.h).
size_t largest_for_workers(const add_options& o) {
  size_t largest = terminals.out && quiet_level == 0 ? shows_progress_from : in_memory_limit;
  if (o.high_compression) {
    largest = std::min(largest, static_cast<size_t>(lzh_speculation{}.threshold) + 1);
  }
  return largest;
}

// A small file a worker is late with lost its worker's core most likely: on
// a machine with more threads running than cores, a thread that loses its
// core waits a time slice of the scheduler (milliseconds) to get it back,
// while the writer would wait for it with every file behind it done.  Past
// a wait that such a file never needs, the writer adds it on its own, as
// one thread would, and the worker's work on it is thrown away.
constexpr std::chrono::milliseconds late{1};
constexpr int64_t largest_taken_back = 32 << 10;

bool take_back(prepared_file& f) {
  if (f.done.is_done() || f.done.wait_for(late)) return false;
  const int64_t size = f.size_seen.load(std::memory_order_relaxed);
  if (size > largest_taken_back) return false;
  f.taken_back.store(true, std::memory_order_relaxed);
  return true;
}

// Workers open and code the files ahead of this thread, which takes them
// up in their order and writes them into the archive as add_one_by_one
// would: every decision, message and write happens here, in order.  A
// failure or a break ends the run on this thread, at the file it has
// reached; the workers never touch the archive.
void add_with_workers(add_run& run, path_source& paths, unsigned threads) {
  // Declared before the preparer: its workers stop before the files go.
  std::deque<std::unique_ptr<prepared_file>> ahead;
  // Files the writer took back (take_back) that a worker may still be at:
  // their memory goes back once it is done with them.
  std::vector<std::unique_ptr<prepared_file>> taken_back;
  file_preparer workers(threads, method_of(run.opt), run.ids, largest_for_workers(run.opt));
  const size_t window = std::min<size_t>(files_per_worker * threads, most_in_flight);
  bool listed_all = false;
  std::vector<prepared_file*> batch;
  // Files taken back count among those in flight until they are let go.
  auto in_flight = [&] { return ahead.size() + taken_back.size(); };
  auto fill = [&] {
    if (listed_all || in_flight() > window / 2) return;
    batch.clear();
    while (in_flight() < window) {
      const char* path = paths.next();
      if (!path) {
        listed_all = true;
        break;
      }
      auto f = std::make_unique<prepared_file>();
      f->host = path;
      f->hint = hint_for(run, f->host.c_str());
      batch.push_back(f.get());
      ahead.push_back(std::move(f));
    }
    workers.submit_all(batch);
  };
  fill();
  add_batch held(run);
  // Files written (or passed over) give their memory back.
  auto let_go = [&](size_t count) {
    for (; count > 0; --count) {
      if (ahead.front()->taken_back) {
        taken_back.push_back(std::move(ahead.front()));
      } else {
        workers.release(*ahead.front());
      }
      ahead.pop_front();
    }
    std::erase_if(taken_back, [&](const std::unique_ptr<prepared_file>& f) {
      if (!f->done.is_done()) return false;
      workers.release(*f);
      return true;
    });
    fill();
  };
  auto write_held = [&] {
    const bool ok = held.write();
    let_go(held.let_go());
    return ok;
  };
  for (;;) {
    // Files ready are held to go out together; the files held are written
    // once no more are ready.
    if (held.taken_up() == ahead.size() ||
        (held.taken_up() > 0 && (held.full() || !ahead[held.taken_up()]->done.is_done()))) {
      if (!write_held()) break;
      if (ahead.empty()) {
        paths.report_left_out();
        return;
      }
      continue;
    }
    prepared_file& f = *ahead[held.taken_up()];
    std::unique_ptr<file_adder> adder;
    if (take_back(f)) {
      adder = std::make_unique<file_adder>(run, f.host.c_str());
    } else {
      f.done.wait();
      adder = std::make_unique<file_adder>(run, f);
    }
    std::optional<outcome> result = adder->decide();
    if (!result && held.join(adder)) continue;
    if (!result) result = held.write() ? adder->write_and_link() : outcome::failed;
    held.pass();
    if (*result == outcome::failed) break;
    if (held.empty()) let_go(held.let_go());
  }
  workers.drop_queued();
}

// Whether the files can go through worker threads.  A comment typed for
// each file reads the console file by file, and names typed at a terminal
// want each file added as it is named: both go one by one, as do imports,
// which are copied, not coded.
bool worth_workers(const add_options& o) {
  if (thread_count <= 1 || o.comment_each || o.import_single) return false;
  return !o.names_from_stdin || !is_terminal(stdin);
}

// The archive's end once the files are in.  An existing archive that gained
// nothing and lost nothing keeps its end as it was, with any comment text
// behind its end-of-chain entry.  An empty file that gained nothing is left
// empty, with its time.
void close_archive(add_run& run) {
  if (run.beside) seek_to(run.archive, run.beside_pos);
  run.beside = false;
  if (!run.existed && !run.created && run.files_added == 0) {
    seek_to(run.archive, 0);
    truncate_file(run.archive);
    set_file_stamp(run.archive, run.found_stamp);
  } else {
    if (!run.existed || run.files_added != 0 || run.file_failed) {
      record_written(write_end_entry(run.archive));
      truncate_file(run.archive);
    }
    set_file_time(run.archive, run.newest_date, run.newest_time);
  }
  run.archive_file.close_stream();
}

// What follows the files: the report of none added, the pack (P) and the
// erasing of a move (M).
void finish(add_run& run) {
  if (run.files_added == 0) {
    prterror('m', "No files added.\n");
    if (run.created && !run.existed) run.fs.delete_file(run.archive_name);
    return;
  }
  if (run.opt.pack_after && run.deleted_total != 0) {
    prterror('M', "-----\nPacking...");
    if (status st = pack_archive(run.fs, run.archive_name, {.replace_backup = true}); !st.ok()) {
      end_run(st);
    }
    prterror('M', "done\n");
  }
  if (run.opt.move_files && run.error_count == 0) {
    if (erase_added_files(run.fs, run.moved, run.longest)) ++run.error_count;
  }
}

}  // namespace

add_outcome run_add(file_system& fs, const char* archive, std::span<char* const> files,
                    const char* command) {
  add_run run(fs, archive);
  if (status st = parse_add_options(command, run.opt); !st.ok()) end_run(st);

  open_archive(run);
  note_identities(run);
  run.names.add("", 0, 0, 0, 0, 0);
  if (run.existed) {
    scan_archive(run);
  } else {
    write_new_header(run);
  }

  if (run.opt.time_only) {
    set_file_time(run.archive, run.newest_date, run.newest_time);
    run.archive_file.close_stream();
    prterror('m', "Archive time adjusted.\n");
    end_run(0);
  }

  path_source paths(run, files);
  if (worth_workers(run.opt)) {
    add_with_workers(run, paths, thread_count);
  } else {
    add_one_by_one(run, paths);
  }
  close_archive(run);
  finish(run);
  return {run.opt.archive_comment != 0, run.error_count != 0 || run.names_missed != 0};
}
