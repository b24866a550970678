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
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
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
#include "codecs/lzw_encode.h"
#include "commands/add_entry.h"
#include "commands/add_options.h"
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

bool regular_file(const struct stat& st) { return S_ISREG(st.st_mode); }

// Whether the decision table of u and n adds the file.  newer: the disk
// file against the stored copy's highest generation.
bool wanted(const add_options& o, bool stored, int newer) {
  if (!o.update_only) return !(o.new_only && stored);
  return stored ? newer > 0 : o.new_only != 0;
}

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
  dev_t archive_device = 0;
  ino_t archive_inode = 0;
  bool backup_exists = false;
  dev_t backup_device = 0;
  ino_t backup_inode = 0;
  name_table names;               // the live stored names, before the run
  std::vector<std::string> moved;  // paths added, for the move
  // Stored path, ASCII case folded -> the first file of this run stored
  // under it.  The archive holds one entry per folded path.
  std::unordered_map<std::string, std::string> taken;
  deleted_generations deleted_gens;
  // The encoders, which make their tables when first used and keep them
  // for every file of the run.
  lzw_encoder lzw;
  lzh_encoder lzh{thread_count};

  void raise_newest(uint16_t date, uint16_t time) {
    if (cmp_date_time(date, time, newest_date, newest_time) > 0) {
      newest_date = date;
      newest_time = time;
    }
  }

  bool is_archive(const struct stat& st) const {
    if (st.st_dev == archive_device && st.st_ino == archive_inode) return true;
    return backup_exists && st.st_dev == backup_device && st.st_ino == backup_inode;
  }
};

// Storage methods 0, 1 and 2.  Each folds the file into crc, tells progress
// how far its reading got, and returns a copy_result: a short write or read
// is the file's failure, which the add command reports and cleans up after.
int store_data(stream in, stream out, crc16& crc, progress_line& progress) {
  return copy_with_crc(in, out, -1, &crc, &progress);
}

template <class Encoder>
int encode_data(Encoder& encoder, stream in, stream out, crc16& crc, progress_line& progress) {
  file_source from_file(in);
  counted_source source(from_file, progress);
  file_sink sink(out);
  const codec_result result = encoder.encode(source, sink);
  crc = crc16(result.crc);
  switch (result.status) {
    case codec_status::ok:
      return copy_ok;
    case codec_status::read_error:
      return copy_short_read;
    case codec_status::interrupted:
      return copy_interrupted;
    default:
      return copy_short_write;
  }
}

int write_data_by(add_run& run, uint8_t method, stream in, stream out, crc16& crc,
                  progress_line& progress) {
  switch (method) {
    case fmt::method_lzw:
      return encode_data(run.lzw, in, out, crc, progress);
    case fmt::method_lzh:
      return encode_data(run.lzh, in, out, crc, progress);
    default:
      return store_data(in, out, crc, progress);
  }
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
    run.archive_device = archive_stat.st_dev;
    run.archive_inode = archive_stat.st_ino;
  }
  struct stat backup_stat;
  if (stat(run.fs.host_path(backup_name_of(run.archive_name).c_str()).c_str(), &backup_stat) == 0) {
    run.backup_exists = true;
    run.backup_device = backup_stat.st_dev;
    run.backup_inode = backup_stat.st_ino;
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

class file_adder {
 public:
  // The file is named as the disk spells it, whatever case it was given in.
  file_adder(add_run& run, const char* path)
      : run_(run), host_(run.fs.host_path(path)), path_(host_.c_str()) {}

  outcome run() {
    stop_on_break();
    if (std::optional<outcome> not_taken = open_input()) return *not_taken;
    if (!build_names()) return refuse("The name %s is too long to be stored.\n");
    if (const char* first = name_taken()) {
      if (std::strcmp(first, path_) != 0) {
        prterror('e', "%s is not added: %s has the same name in the archive.\n",
                 display_name(path_).c_str(), display_name(first).c_str());
        return refuse(nullptr);
      }
      return outcome::skipped;  // the same file named twice
    }

    name_match found{};
    const std::string key = entry_full_path(e_);
    const bool parts_only = !run_.opt.keep_dirs;
    uint16_t deleted_gen = run_.deleted_gens.highest(key.c_str(), parts_only);
    int64_t first_pos = run_.names.find(key.c_str(), parts_only, found);
    bool stored = first_pos > 0;
    int newer = stored ? cmp_date_time(e_.mod_date, e_.mod_time, found.date, found.time) : 0;
    if (!wanted(run_.opt, stored, newer)) {
      if (run_.opt.update_only && stored && newer < 0) {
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
    place_entry();
    if (!write_data()) return fail();

    if (!run_.opt.import_single) {
      prterror('M', " (%2d%%) ", compression_factor(e_.orig_size, e_.packed_size));
    }
    if (stored) {
      replace(found, static_cast<uint32_t>(first_pos), deleted_gen);
    } else {
      // Only deleted generations of the name are left: the file goes above
      // them.
      if ((e_.gen_flags & fmt::gen_enabled_flag) && deleted_gen != 0) {
        e_.gen_number = static_cast<uint16_t>(deleted_gen + 1);
      }
      prterror('M', "added\n");
    }
    if (!take_comment()) return fail();
    if (!link_entry()) return fail();

    in_.close_stream();
    run_.raise_newest(e_.mod_date, e_.mod_time);
    run_.files_added += 1;
    run_.first_added = false;
    if (run_.opt.move_files) run_.moved.emplace_back(path_);
    return outcome::added;
  }

 private:
  // Opens the file to add, an ordinary one only: opening a pipe or a device
  // could wait for ever.  The archive itself is left out as its own name
  // is, without a word; the open file is looked at again, as the name may
  // have changed.  Nothing when the file is open and taken, else what
  // became of it.
  std::optional<outcome> open_input() {
    struct stat st;
    if (stat(path_, &st) == 0) {
      if (!regular_file(st)) return refuse("Could not open %s.\n");
      if (run_.is_archive(st)) return outcome::skipped;
    }
    in_ = run_.fs.open_file(path_, "rb");
    if (!in_ || fstat(fileno(in_.get()), &st) != 0 || !regular_file(st)) {
      return refuse("Could not open %s.\n");
    }
    if (run_.is_archive(st)) return outcome::skipped;
    int64_t size = stream_size(in_.get());
    if (size < 0 || !fits_in_archive(static_cast<uint64_t>(size))) return refuse(too_large);
    file_size_ = static_cast<uint64_t>(size);
    if (run_.opt.import_single && !read_single_header(in_.get(), path_, single_)) {
      return refuse(nullptr);
    }
    return std::nullopt;
  }

  // A file not taken, counted like one that cannot be opened; format null
  // when the message was given already.
  outcome refuse(const char* format) {
    if (format) prterror('e', format, display_name(path_).c_str());
    in_.close_stream();
    ++run_.error_count;
    return outcome::skipped;
  }

  bool build_names() {
    if (run_.opt.import_single) {
      set_import_names(e_, single_);
      return true;
    }
    get_file_time(in_.get(), e_.mod_date, e_.mod_time);
    e_.file_attr = 0;
    e_.host_system = 0;
    std::string part = name_part(path_);
    str_lower(part.data());
    fix_name(part.c_str(), e_.short_name);
    return set_entry_names(e_, path_, run_.opt.keep_dirs != 0);
  }

  // Claims the new entry's stored path for this file; the path of the file
  // of this run that claimed it first, or null when this one is the first.
  // Stored paths that differ only in case are one name here, as in the
  // name table, so a second file would replace the first without a word.
  const char* name_taken() {
    std::string key = entry_full_path(e_);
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
    entry_pos_ = position(a);
    unsigned size = fmt::long_entry_size + static_cast<unsigned>(e_.extra_len);
    if (!run_.first_added || !run_.existed) {
      record_written(write_entry_checked(e_, a));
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
    if (!end_fits(data_pos_)) return beyond_format(past_the_limit);
    e_.data_pos = static_cast<uint32_t>(data_pos_);
    e_.need_major = o.high_compression ? 2 : 1;
    e_.need_minor = o.high_compression ? 1 : 0;
    e_.deleted_flag = 0;
    e_.comment_pos = 0;
    e_.comment_len = 0;
    seek_to(a, data_pos_ - marker_size);
    if (write_block(a, fmt::data_marker, marker_size) != marker_size) {
      return copy_failed(copy_short_write);
    }
    if (o.import_single) {
      prterror('m', "%-12s <== %-*s -- ", display_name(e_.short_name).c_str(), run_.longest,
               display_name(path_).c_str());
    } else {
      prterror('m', "%-*s -- ", run_.longest, display_name(path_).c_str());
    }

    crc16 crc;
    set_write_room(a, data_room(data_pos_));
    int result;
    progress_line progress(file_size_, !o.import_single);
    if (o.import_single) {
      e_.method = single_.method;
      result = copy_export_data(in_.get(), a, single_, crc);
    } else {
      e_.method = o.store_only ? fmt::method_stored
                  : o.high_compression ? fmt::method_lzh
                                       : fmt::method_lzw;
      result = write_data_by(run_, e_.method, in_.get(), a, crc, progress);
    }
    progress.erase();
    stop_on_break_in(result);
    if (result != copy_ok) return data_failed(result);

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
    if (!end_fits(end)) return beyond_format(past_the_limit);
    e_.orig_size = static_cast<uint32_t>(orig);
    e_.next_entry_pos = static_cast<uint32_t>(end);
    e_.packed_size = static_cast<uint32_t>(end - data_pos_);
    e_.data_crc = crc.value();
    return true;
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
    if (result == copy_ok) return true;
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
    int64_t next = position(run_.archive);
    if (!end_fits(next)) return beyond_format(past_the_limit);
    e_.next_entry_pos = static_cast<uint32_t>(next);
    if (run_.opt.import_single) take_single_sizes(e_, single_);

    record_written(write_end_entry(run_.archive));
    record_written(rewrite_entry(run_.archive, static_cast<uint32_t>(entry_pos_), e_));
    for (int i = 0; i < change_count_; ++i) {
      apply_change(run_.archive, changes_[i]);
      if (changes_[i].mark_deleted) ++run_.deleted_total;
    }
    seek_to(run_.archive, next);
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
        prterror('M', "replaced+\n");
        delete_first = true;
      } else {
        prterror('M', "added+\n");
      }
    } else {
      prterror('M', "replaced\n");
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
  file in_;
  dir_entry e_{};
  export_header single_{};
  uint64_t file_size_ = 0;  // when opened: the measure of its progress
  int64_t entry_pos_ = 0;
  int64_t data_pos_ = 0;
  uint32_t carried_pos_ = 0;
  uint16_t carried_len_ = 0;
  older_change changes_[2]{};
  int change_count_ = 0;
};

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

  // The next path, or null when there are no more.
  const char* next() {
    if (!run_.opt.names_from_stdin) return listed_ < list_.size() ? list_[listed_++].c_str() : nullptr;
    input_result got = read_stdin_name(typed_);
    if (got == input_result::interrupted) end_run(break_status);
    if (got == input_result::ended) return nullptr;
    if (run_.opt.move_files && taken_ == list_limit) {
      prterror('w', "Some filenames ignored -- can only handle %d.\n", list_limit);
      ++run_.names_missed;
      return nullptr;
    }
    ++taken_;
    return typed_.c_str();
  }

 private:
  add_run& run_;
  std::vector<std::string> list_;
  size_t listed_ = 0;
  std::string typed_;
  int taken_ = 0;
};

// The archive's end once the files are in.  An existing archive that gained
// nothing and lost nothing keeps its end as it was, with any comment text
// behind its end-of-chain entry.  An empty file that gained nothing is left
// empty, with its time.
void close_archive(add_run& run) {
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
  while (const char* path = paths.next()) {
    if (file_adder(run, path).run() == outcome::failed) break;
  }
  close_archive(run);
  finish(run);
  return {run.opt.archive_comment != 0, run.error_count != 0 || run.names_missed != 0};
}
