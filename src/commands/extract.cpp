// The extract command: e and x restore stored files into files, p prints
// them on standard output, N tests them (decodes into nowhere and checks the
// CRC-16), z exports each entry still compressed in the one-file format
// that the add command imports.
//
// The archive is only read.  Entries are taken in chain order; each selected
// one goes through: output named -> skipped or asked about -> created ->
// space checked -> announced -> restored -> dated and closed -> kept, or
// deleted on any failure.  A break while an entry is restored into a file
// removes that file and ends the run with status 1; a break at any other
// moment ends it with status 2.  Whatever ends the run while an output is
// open removes that output first: the run's object owns it.
//
// With more than one thread (core/settings.h) the restoring moves to
// workers, and nothing else changes: this thread still takes every entry in
// order up to its output, makes each decision there (against the disk as
// the entries before it leave it: an entry still in flight whose name,
// space or message a decision needs is taken back first), and takes the
// entries back in order to keep or delete each and print its lines.  A
// worker opens the file this thread reserved, restores it by reading the
// archive by position, dates and closes it.  A break lets the entries in
// flight end: those that came out whole are kept, the first one it cut
// short ends the run as a break while restoring does, and the rest go.
// Printing stays on this thread.
//
// Names come from the archive, that is from outside.  A stored directory
// that begins with "/" is always made relative, and one with a ".."
// component is never written to; files are written through the output tree
// (host/output_tree.h), which reaches them without following symbolic links,
// never opens anything but a regular file, and replaces an existing file
// only once its successor is complete.  So extraction stays below the
// current directory, and a failed restore step removes its output, leaving a
// file it was to replace whole; the run then goes on with the next entry,
// and the exit status (0 or 1) tells whether every selected entry came out
// intact.
//
// A stored name is written as it is stored; only a name this host cannot
// hold gets its short form.  Two entries of different stored paths can
// still meet in one output file (names that differ only in letter case, or
// directories left out under ":"): the later one is refused, never written
// over the file the earlier one made.  Neither the archive being read nor
// its backup is ever written, under any name.
//
// Free space is measured once and charged per file; it is measured again
// only when the cached figure says an entry might not fit.  A decoder reads
// no more than the entry's stored size and writes no more than its original
// size: a stream that would need or give more is damaged, like stored data
// cut short, and its output goes.
//
// Printing (p) leaves standard output to the stored bytes and what frames
// them: the run's closing line goes to standard error.  A run whose
// patterns select nothing ends with status 1.

#include "commands/extract.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/block_copy.h"
#include "archive/chain_walk.h"
#include "archive/entry_names.h"
#include "archive/export_record.h"
#include "archive/format.h"
#include "archive/records.h"
#include "archive/start_position.h"
#include "codecs/byte_io.h"
#include "codecs/codec_status.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzw_decode.h"
#include "codecs/lzw_format.h"
#include "codecs/overlapped_io.h"
#include "core/ascii.h"
#include "core/modifier_letters.h"
#include "core/report.h"
#include "core/settings.h"
#include "core/worker_pool.h"
#include "host/console.h"
#include "host/disk_space.h"
#include "host/file_times.h"
#include "host/output_tree.h"
#include "host/progress_line.h"
#include "names/file_list.h"
#include "names/path_parts.h"
#include "names/path_text.h"
#include "names/select.h"
#include "names/short_name.h"
#include "names/shown_name.h"

namespace {

// The longest directory (255 characters and the "." that makes it relative),
// "/", the longest name (255), a generation suffix of 6 and the terminator.
constexpr size_t name_buffer_size = 2 * fmt::name_size + 8;
constexpr size_t archive_buffer_size = 64 * 1024;

struct modifiers {
  int path_mode = 2;  // 0 directories ignored, 1 used, 2+ used and created
  int dot_relative = 0;
  int to_nowhere = 0;
  int to_stdout = 0;
  int overwrite = 0;
  int overwrite_newer = 0;
  int deleted_mode = 0;
  int single_file = 0;
  start_position start;
  bool to_files = true;
};

using letter = modifier_letter<modifiers>;
constexpr letter extract_table[] = {
    {'e', letter_effect::none},
    {'x', letter_effect::none},
    {'q', letter_effect::quiet},
    {'.', letter_effect::add, &modifiers::dot_relative},
    {'/', letter_effect::add, &modifiers::path_mode},
    {':', letter_effect::set, &modifiers::path_mode, 0},
    {'N', letter_effect::add, &modifiers::to_nowhere},
    {'O', letter_effect::add, &modifiers::overwrite, 2},
    {'o', letter_effect::add, &modifiers::overwrite, 1},
    {'S', letter_effect::add, &modifiers::overwrite_newer},
    {'d', letter_effect::add, &modifiers::deleted_mode},
    {'p', letter_effect::add, &modifiers::to_stdout},
    {'z', letter_effect::add, &modifiers::single_file},
    {'@', letter_effect::rest},
};

modifiers read_modifiers(const char* command) {
  modifiers opt;
  const char* stop = read_modifier_letters<modifiers>(command, extract_table, opt);
  if (*stop == '@') {
    if (status st = read_start_position(stop + 1, opt.start); !st.ok()) end_run(st);
  } else if (*stop) {
    fatal("Option %c is invalid.\n", *stop);
  }
  if (opt.overwrite == 1) opt.overwrite = 0;
  if (opt.to_nowhere && opt.to_stdout) fatal("Option %c is invalid.\n", 'p');
  if (opt.overwrite && opt.to_stdout) prterror('w', "Ignoring option %c.\n", 'O');
  if (opt.to_nowhere && opt.single_file) {
    prterror('w', "Option %c is invalid.\n", 'N');
    opt.to_nowhere = 0;
  }
  opt.to_files = !opt.to_stdout && !opt.to_nowhere;
  if (opt.to_stdout) closing_line_to_stderr();
  return opt;
}

// Restore results that are not the block copy's own.
constexpr int restore_truncated = copy_short_read;
constexpr int restore_short_write = copy_short_write;

// True when a "/"-separated directory has a ".." component.
bool climbs_out(const std::string& dir) {
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Under z the file is named base.ext with the extension's second character
// turned into "z": no extension gives zzz, "c" gives czz, "txt" gives tzt.
std::string single_file_name(const char* name) {
  path_parts parts;
  parse(parts, name);
  char ext[4] = {'z', 'z', 'z', '\0'};
  size_t n = std::strlen(parts.ext);
  if (n >= 1) ext[0] = parts.ext[0];
  if (n >= 3) ext[2] = parts.ext[2];
  if (n == 2) ext[2] = parts.ext[1];
  return std::string(parts.base_name) + "." + ext;
}

// A text cut to what the name buffers of the original held.
std::string cut_name(std::string text) {
  if (text.size() > name_buffer_size - 1) text.resize(name_buffer_size - 1);
  return text;
}

// Entries go to the workers in batches of consecutive ones, up to this many
// or this much stored data: a worker woken for each small entry would cost
// the main thread more than the entry.
constexpr size_t batch_entries = 8;
constexpr uint64_t batch_bytes = 256 * 1024;
// Entries in flight at most per worker, enough that one large entry at the
// head does not leave the workers idle behind it; and in all.  An entry in
// flight holds its names and no file until its worker opens it, so a deep
// window costs little, and lets the workers create files in several
// directories at once instead of queueing on one directory's lock.
constexpr size_t jobs_per_worker = 4 * batch_entries;
constexpr size_t max_jobs_in_flight = 512;
// Entries in flight at most whose file this thread opened (an export's, or
// any on a tight disk): each holds a descriptor and a write buffer.
constexpr size_t max_open_in_flight = 128;
// Descriptors left to the rest of the run: the output tree keeps up to 65
// directories open, the run a few files.
constexpr rlim_t reserved_descriptors = 96;
// An entry of at least this size is read and written beside its coder.
constexpr uint64_t overlap_size = uint64_t{4} << 20;

// The decoders of one thread at a time, which make their tables when first
// used and keep them for every entry they decode.
struct decoder_set {
  lzw_decoder lzw;
  lzh_decoder lzh;
  // The last file time converted: the files of a tree often share one, and
  // each conversion takes the C library's time zone lock, which the
  // workers would queue on.
  uint32_t stamp_words = 0;
  file_stamp stamp;
};

// What set_file_time gives the file for the entry's time.  The stream is
// closed next, which writes what it holds when no time is set.
void date_output(stream out, const dir_entry& e, decoder_set& decoders) {
  const uint32_t words = uint32_t{e.mod_date} << 16 | e.mod_time;
  if (!decoders.stamp.valid || decoders.stamp_words != words) {
    decoders.stamp = unpack_file_time(e.mod_date, e.mod_time);
    decoders.stamp_words = words;
  }
  set_file_stamp(out, decoders.stamp);
}

// The decoder sets of a run: a restore takes one and gives it back, so there
// are never more than restores running at once.
class decoder_shelf {
 public:
  std::unique_ptr<decoder_set> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::make_unique<decoder_set>();
    std::unique_ptr<decoder_set> set = std::move(free_.back());
    free_.pop_back();
    return set;
  }
  void give(std::unique_ptr<decoder_set> set) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(set));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<decoder_set>> free_;
};

// One selected entry on its way out: what restoring it needs and what came
// of it.  The main thread makes every decision about it and creates its
// output, then restores it itself or hands it to a worker, and takes it back
// in entry order to commit it and report it.  While a worker has it, the
// worker alone touches it.
struct restore_job {
  dir_entry e{};
  int64_t data_pos = 0;  // where its data starts in the archive
  char name[fmt::name_size + 1] = {};  // the stored file name, for messages
  std::string out_name;                // the file written
  std::string shown_name;              // the name shown, with its generation
  tree_output* output = nullptr;       // when writing files
  stream out_stream = nullptr;         // the file's stream, or standard output
  bool to_nowhere = false;
  bool export_copy = false;
  bool open_by_worker = false;  // the output is opened by the worker
  bool holds_descriptor = false;  // opened by the thread that hands it off, in flight
  bool overlap = false;         // read and written beside the coder
  bool open_failed = false;  // the data is copied still compressed
  int head_result = 0;       // of the export's head: not 0, nothing more was done
  // What restoring gave: 0 or a restore result, the decoder's own status
  // (its failures that end the run have texts of their own), the CRC of
  // what came out.
  int result = 0;
  codec_status status = codec_status::ok;
  crc16 crc;
  bool handed_off = false;  // to a worker, which calls done when finished
  completion done;
  // The stored bytes read so far, for the progress line that this thread
  // shows while it waits for the entry; whether its name is shown already.
  std::atomic<uint64_t> read{0};
  bool announced = false;
  // The directories the output tree had made before this entry.
  size_t directories_before = 0;
  size_t dir_key = 0;  // which directory it goes to, as stored
};

// The copy or the decoding of the job's data, from from into out.
void restore_through(restore_job& job, decoder_set& decoders, byte_source& from, byte_sink& out) {
  const dir_entry& e = job.e;
  if (e.method == fmt::method_stored) {
    job.result = copy_with_crc(from, out, e.packed_size, &job.crc);
  } else if (job.export_copy) {
    job.result = copy_with_crc(from, out, e.packed_size, nullptr);
  } else {
    // A decoder reads only the entry's data and writes only its size.
    bounded_source in(from, e.packed_size);
    const codec_result r = e.method == fmt::method_lzw ? decoders.lzw.decode(in, out, e.orig_size)
                                                       : decoders.lzh.decode(in, out, e.orig_size);
    job.crc = crc16(r.crc);
    job.status = r.status;
    switch (r.status) {
      case codec_status::ok:
        job.result = 0;
        break;
      case codec_status::interrupted:
        job.result = copy_interrupted;
        break;
      default:
        job.result = restore_truncated;
        break;
    }
  }
}

// Whether the write of a method-1 decoding that failed behind it was its
// last, partial block, which the decoder reports in words of its own.
bool lzw_final_write(const write_behind_sink& behind) {
  return behind.failed_write() + 1 == behind.writes() && behind.failed_write_size() < lzw::block_size;
}

// Restores the job's data, read from from_archive (standing at the data), into
// its output; a file that came out whole is dated and closed.  The work of a
// worker: it uses nothing of the run but the job and the decoders.  The
// stored bytes read are told to progress, and to the job.
void restore_data(restore_job& job, decoder_set& decoders, byte_source& from_archive,
                  const std::atomic<bool>& stop, progress_line& progress) {
  const dir_entry& e = job.e;
  file_sink to_output(job.out_stream);
  null_sink nowhere;
  byte_sink* to = job.to_nowhere ? static_cast<byte_sink*>(&nowhere) : &to_output;
  byte_source* from = &from_archive;
  // A large entry is read and written by threads of its own beside the coder.
  std::optional<read_ahead_source> ahead;
  std::optional<write_behind_sink> behind;
  if (job.overlap) {
    from = &ahead.emplace(from_archive, e.packed_size);
    if (!job.to_nowhere) to = &behind.emplace(*to);
  }
  stoppable_sink out(*to, stop);
  shared_counted_source told(*from, job.read);
  counted_source counted(told, progress);
  restore_through(job, decoders, counted, out);
  progress.erase();
  if (behind && !behind->finish()) {
    // The write that failed is the one that would have failed in the
    // coder's hands: its result is the one the coder would have given.
    job.result = copy_short_write;
    if (e.method != fmt::method_stored && !job.export_copy) {
      job.status = e.method == fmt::method_lzw && lzw_final_write(*behind)
                       ? codec_status::last_write_error
                       : codec_status::write_error;
    }
  }
  if (job.output && job.result == 0 && job.status == codec_status::ok) {
    date_output(job.out_stream, e, decoders);
    job.output->finish_writing();
  }
}

class extract_run {
 public:
  extract_run(file_system& fs, const modifiers& opt, std::span<char* const> patterns)
      : fs_(fs), opt_(opt), patterns_(patterns) {}

  [[noreturn]] void run(const char* archive_name) {
    open_archive(archive_name);
    if (opt_.to_files) open_output_tree(archive_name);
    const uint32_t first_pos = read_header();
    free_bytes_ = disk_free_bytes(0, cluster_bytes_);
    plan_workers();
    walk(first_pos);
    settle();
    pool_.reset();
    archive_.close_stream();
    finish();
  }

 private:
  // Ends the run; the files being written go first.
  [[noreturn]] void end(int status_code) {
    drop_outputs();
    end_run(status_code);
  }
  [[noreturn]] void end(const status& st) {
    drop_outputs();
    end_run(st);
  }
  [[noreturn]] void fail(const char* text) {
    drop_outputs();
    fatal("%s", text);
  }

  // Every file being written goes, once the workers have let go of theirs;
  // a file one was to replace stays as it was.  The run ends at the first
  // entry in flight (or at the one being prepared): the directories made
  // for those after it go too, as one thread would not have made them.
  void drop_outputs() {
    stop_.store(true);
    hand_off_batch();
    for (auto& job : jobs_) {
      if (job->handed_off) job->done.wait();
    }
    if (tree_) {
      for (auto& job : jobs_) tree_->discard(job->output);
      if (preparing_) tree_->discard(preparing_->output);
      const restore_job* after = jobs_.size() > 1 ? jobs_[1].get()
                                 : !jobs_.empty() ? preparing_.get()
                                                  : nullptr;
      if (after) tree_->remove_directories_made_after(after->directories_before);
    }
    jobs_.clear();
    held_open_ = 0;
    pending_charge_ = 0;
    preparing_.reset();
    pool_.reset();
  }

  // Workers restore the entries when there are threads to spare and the
  // archive can be read by position.  Printing stays on this thread: what
  // it prints is the stored bytes in their order.
  void plan_workers() {
    struct stat st;
    if (thread_count <= 1 || opt_.to_stdout || fstat(fileno(archive_.get()), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      return;
    }
    // An entry in flight whose file this thread opened holds a descriptor,
    // beside the tree's directories and what the run has open: a low limit
    // on them bounds those entries.
    struct rlimit files;
    size_t room = max_open_in_flight;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      room = files.rlim_cur > reserved_descriptors ? (files.rlim_cur - reserved_descriptors) / 2 : 0;
    }
    open_room_ = std::min(max_open_in_flight, room);
    window_ = std::min(max_jobs_in_flight, jobs_per_worker * thread_count);
    if (open_room_ >= 2) workers_ = thread_count;
  }
  bool parallel() const { return workers_ > 1; }

  // The archive, opened for reading; the run ends when it cannot be.
  void open_archive(const char* archive_name) {
    archive_ = fs_.open_locked(archive_name, "rb");
    if (!archive_) {
      if (errno == EINTR) end_run(break_status);
      fatal("Could not open %s.\n", display_name(archive_name).c_str());
    }
    // Entries and the data of small files lie close together: one larger
    // block holds many of them, so the seeks between them read nothing new.
    archive_buffer_ = std::make_unique<char[]>(archive_buffer_size);
    std::setvbuf(archive_.get(), archive_buffer_.get(), _IOFBF, archive_buffer_size);
  }

  // The output tree, told which files it must never write: the archive being
  // read and the backup a pack keeps of it (everything from the name part's
  // last "." becomes ".bak").
  void open_output_tree(const char* archive_name) {
    tree_ = std::make_unique<output_tree>(fs_);
    tree_->protect_stream(archive_.get());
    std::string backup = archive_name;
    const char* dot = std::strrchr(name_part(archive_name), '.');
    if (dot) backup.resize(static_cast<size_t>(dot - archive_name));
    tree_->protect_path((backup + ".bak").c_str());
  }

  // The position of the first entry: the start position, or the header's.
  uint32_t read_header() {
    if (opt_.start.pos != 0) {
      report_start_position(opt_.start);
      return static_cast<uint32_t>(opt_.start.pos);
    }
    read_archive_header(header_, archive_.get());
    if (static_cast<uint32_t>(header_.first_entry_pos + header_.first_entry_check) != 0) {
      prterror('w', "Archive header failed consistency check.\n");
      header_bad_ = true;
      error_status_ = 1;
    }
    return header_.first_entry_pos;
  }

  void walk(uint32_t first_pos) {
    // Beside workers that read the archive by position, the walk does too,
    // through a block of its own.
    chain_walk walk = parallel() ? chain_walk(fileno(archive_.get()), first_pos)
                                 : chain_walk(archive_.get(), first_pos);
    bool first_entry = true;
    int64_t shift = 0;
    bool next_unreachable = false;  // the shift moved the next position out of the file's range
    for (;;) {
      if (break_pending()) stop_for_break();
      dir_entry e;
      walk_step step = next_unreachable ? walk_step::invalid : walk.next(e);
      // A position out of the file's range leaves no rest to measure.
      if (step == walk_step::invalid) corrupted_archive(next_unreachable ? -1 : walk.pos());
      if (step == walk_step::end) return;

      if (first_entry) {
        first_entry = false;
        if (opt_.start.offset != 0) shift = int64_t{opt_.start.offset} - e.data_pos;
      }
      if (shift != 0) {
        int64_t next = int64_t{e.next_entry_pos} + shift;
        next_unreachable = next < 0 || !fits_in_archive(static_cast<uint64_t>(next));
        if (!next_unreachable) walk.redirect(static_cast<uint32_t>(next));
      }
      take(e, shift);
    }
  }

  // One entry of the walk: extracted when selected and of a version this
  // program reads.
  void take(const dir_entry& e, int64_t shift) {
    char name[fmt::name_size + 1];
    std::snprintf(name, sizeof name, "%s", entry_name(e));
    fix_host_name(name);

    if (!passes_deleted_filter(e.deleted_flag != 0, opt_.deleted_mode)) return;
    std::string selected = selection_name(e, header_);
    if (!needed(selected.c_str(), generation_marks_of(e, header_), patterns_)) return;
    ++matched_;

    if (e.need_major > 2 || (e.need_major == 2 && e.need_minor > 1)) {
      settle();
      prterror('e', "Qob %d.%d is needed to extract %s.\n", e.need_major, e.need_minor,
               display_name(name).c_str());
      error_status_ = 1;
      return;
    }
    extract_entry(e, name, shift);
  }

  // An unreadable entry ends the run; how much of the archive is lost, from
  // the entry's position (reached) on, is told when the header could be
  // trusted.
  [[noreturn]] void corrupted_archive(int64_t reached) {
    settle();
    prterror('F', "Invalid or corrupted archive.\n");
    stream archive = archive_.get();
    if (!header_bad_ && reached >= 0 && seek_file(archive, 0, 2) == 0) {
      int64_t end = tell_file(archive);
      // A position past the end leaves no rest to speak of.
      if (end >= reached) {
        std::printf("The rest of the archive (%lu bytes) cannot be processed.\n",
                    static_cast<unsigned long>(end - reached));
      }
    }
    end_run(1);
  }

  // Restores one selected entry whose data starts at data_pos + shift.
  void extract_entry(const dir_entry& e, const char* name, int64_t shift) {
    preparing_ = std::make_unique<restore_job>();
    restore_job& job = *preparing_;
    if (tree_) job.directories_before = tree_->directories_made();
    job.e = e;
    job.data_pos = int64_t{e.data_pos} + shift;
    std::snprintf(job.name, sizeof job.name, "%s", name);
    job.to_nowhere = opt_.to_nowhere != 0;
    job.export_copy = opt_.single_file != 0;

    std::string dir = e.dir_name_len != 0 ? e.dir_name : "";
    if (!dir.empty() && dir[0] == '/') dir = "." + dir;
    const bool use_dir = (opt_.path_mode != 0 || opt_.to_nowhere) && !dir.empty();
    name_outputs(job, dir, use_dir);

    // The export writes into the current directory whatever is stored.
    if (opt_.to_files && !opt_.single_file && use_dir && climbs_out(dir)) {
      settle();
      prterror('e', "Unsafe directory name in %s -- not extracted.\n",
               display_name(job.shown_name.c_str()).c_str());
      error_status_ = 1;
      return;
    }
    const std::string out_dir = use_dir ? dir : std::string();
    job.dir_key = std::hash<std::string>{}(out_dir);
    if (!open_output(job, out_dir)) return;

    if (!reach_data(job.data_pos)) {
      settle();
      prterror('e', "Could not seek to file data.\n");
      error_status_ = 1;
      // An empty file would pass for the stored one.
      drop_preparing();
      return;
    }
    if (opt_.to_files && !space_check(job)) return;

    if (opt_.single_file) job.head_result = write_single_file_head(job, shift);
    if (!parallel() && job.head_result == 0) announce(job);
    if (break_pending()) stop_for_break();
    if (job.head_result == 0 && !job.export_copy && e.method != fmt::method_stored &&
        e.method != fmt::method_lzw && e.method != fmt::method_lzh) {
      impossible_method(job);
      return;
    }
    start_restore();
  }

  // The data's position: reached on this thread's stream when this thread
  // restores the entry, else only checked as that seek would check it.
  bool reach_data(int64_t pos) {
    if (!parallel()) return seek_file(archive_.get(), pos, 0) == 0;
    return pos >= 0 && fits_in_archive(static_cast<uint64_t>(pos));
  }

  void impossible_method(restore_job& job) {
    settle();
    if (parallel()) announce(job);
    if (opt_.to_stdout) set_stdout_binary(false);
    prterror('e', "File %s:  impossible packing method.\n", display_name(job.name).c_str());
    error_status_ = 1;  // as for a refused version: nothing was restored
    drop_preparing();
  }

  // The entry being prepared goes, its file with it.
  void drop_preparing() {
    if (tree_ && preparing_) tree_->discard(preparing_->output);
    preparing_.reset();
  }

  // The prepared entry is restored: here, or by a worker while this thread
  // goes on with the next entries (taken back in order, at most window_ of
  // them in flight).
  void start_restore() {
    restore_job& job = *preparing_;
    job.holds_descriptor = job.output && job.out_stream;
    if (job.holds_descriptor) ++held_open_;
    pending_charge_ += charge_of(job.e);
    jobs_.push_back(std::move(preparing_));
    if (job.head_result != 0 || !parallel()) {
      // An export whose head failed has nothing to restore.
      if (job.head_result == 0) restore_here(job);
      settle();
      return;
    }
    job.handed_off = true;
    // A few large entries at a time: their threads pay where cores are
    // idle, and each holds four blocks.
    job.overlap = job.e.orig_size >= overlap_size && overlapped_ < std::max(1u, workers_ / 4);
    if (job.overlap) ++overlapped_;
    // A batch holds the entries of one directory.
    if (!batch_.empty() && job.dir_key != batch_.front()->dir_key) hand_off_batch();
    batch_.push_back(&job);
    batch_bytes_ += job.e.packed_size;
    if (batch_.size() >= batch_entries || batch_bytes_ >= batch_bytes) hand_off_batch();
    if (jobs_.size() >= window_) retire_first();
  }

  void restore_here(restore_job& job) {
    std::unique_ptr<decoder_set> decoders = decoders_.take();
    file_source from_archive(archive_.get());
    // Measured by the stored bytes read; printed data has no line to show
    // it on.
    progress_line progress(job.e.packed_size, !opt_.to_stdout);
    restore_data(job, *decoders, from_archive, stop_, progress);
    decoders_.give(std::move(decoders));
  }

  // The entries gathered go to the workers, one of which restores them in
  // order and says of each when it is done.
  void hand_off_batch() {
    if (batch_.empty()) return;
    if (!pool_) pool_ = std::make_unique<worker_pool>(workers_);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queued_.push_back(std::move(batch_));
    }
    pool_->submit([this, fd = fileno(archive_.get())] { restore_queued_batch(fd); });
    batch_.clear();
    batch_bytes_ = 0;
  }

  // A worker takes the first batch queued of those whose directory has the
  // fewest workers in it: files created in one directory wait on each
  // other, files in different directories need not.  A batch is taken for
  // every one queued, and the oldest ones go first among equals, so the
  // entry this thread waits for next is never passed over for long.
  void restore_queued_batch(int fd) {
    std::vector<restore_job*> batch;
    size_t key = 0;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      auto workers_in = [this](size_t k) {
        auto at = find_busy(k);
        return at == busy_dirs_.end() ? 0u : at->second;
      };
      auto best = queued_.begin();
      unsigned fewest = workers_in(best->front()->dir_key);
      for (auto it = std::next(best); it != queued_.end() && fewest != 0; ++it) {
        const unsigned n = workers_in(it->front()->dir_key);
        if (n < fewest) {
          best = it;
          fewest = n;
        }
      }
      batch = std::move(*best);
      queued_.erase(best);
      key = batch.front()->dir_key;
      if (fewest == 0) {
        busy_dirs_.emplace_back(key, 1);
      } else {
        ++busy_in(key);
      }
    }
    std::unique_ptr<decoder_set> decoders = decoders_.take();
    for (restore_job* job : batch) work_on(*job, *decoders, fd);
    decoders_.give(std::move(decoders));
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (--busy_in(key) == 0) busy_dirs_.erase(find_busy(key));
  }

  // The workers restoring into the directory of key, found in busy_dirs_
  // (REQUIRES: queue_mutex_ held).
  std::vector<std::pair<size_t, unsigned>>::iterator find_busy(size_t key) {
    return std::find_if(busy_dirs_.begin(), busy_dirs_.end(),
                        [key](const auto& busy) { return busy.first == key; });
  }
  // REQUIRES: the directory of key has workers.
  unsigned& busy_in(size_t key) { return find_busy(key)->second; }

  // A worker's part of one entry.
  void work_on(restore_job& job, decoder_set& decoders, int fd) {
    // A break or a stopped run leaves entries not yet begun alone.
    if (stop_.load() || break_pending()) {
      job.result = copy_interrupted;
    } else if (job.open_by_worker && !job.output->open_new()) {
      job.open_failed = true;
    } else {
      if (job.open_by_worker) job.out_stream = job.output->stream();
      positioned_source from_archive(fd, static_cast<uint64_t>(job.data_pos));
      // Shown by the thread that waits for the entry; here it only holds a
      // test's reads to its rate.
      progress_line unseen(job.e.packed_size, false);
      restore_data(job, decoders, from_archive, stop_, unseen);
    }
    job.done.done();
  }

  // Takes back every entry in flight, in order.
  void settle() {
    while (!jobs_.empty()) retire_first();
  }

  // A break: every entry in flight that came out whole is kept; the first
  // one the break cut short ends the run as a break while restoring does.
  // With none, the run ends as a break between entries does.
  [[noreturn]] void stop_for_break() {
    settle();
    end(break_status);
  }

  // Takes back the first entry in flight: commits and reports it, or ends
  // the run over it.
  void retire_first() {
    restore_job& job = *jobs_.front();
    if (job.handed_off) {
      if (!batch_.empty() && batch_.front() == &job) hand_off_batch();
      wait_for_worker(job);
      if (job.overlap) --overlapped_;
      if (job.open_failed) {
        tree_->discard(job.output);
        job.output = nullptr;
        cannot_create(job);
        pop_first();
        return;
      }
      if (job.head_result == 0 && !job.announced) announce(job);
    }
    int result = job.head_result;
    if (result == 0) {
      fail_on_decoder_error(job);
      // One thread stops at a break noticed right after its restore; the
      // workers stop at the blocks of their restores, and what came out
      // whole before the break is kept.
      if (job.result == copy_interrupted || (!parallel() && break_pending())) {
        end(opt_.to_files ? 1 : break_status);
      }
      result = job.result;
    }
    if (opt_.to_stdout) {
      std::fflush(stdout);
      set_stdout_binary(false);
    }
    if (opt_.to_files) result = close_output(job, result);
    if (result != 0) {
      error_status_ = 1;
      report_restore_failure(job, result);
    } else {
      charge_free_space(job.e);
      report_crc(job);
    }
    pop_first();
  }

  void pop_first() {
    const restore_job& job = *jobs_.front();
    if (job.holds_descriptor) --held_open_;
    pending_charge_ -= charge_of(job.e);
    jobs_.pop_front();
  }

  // Waits for a worker to finish the entry.  On a terminal an entry that
  // takes long shows its name and how far its worker got meanwhile, once
  // the worker reads it (its file is open then), as one thread shows it.
  void wait_for_worker(restore_job& job) {
    if (!terminals.out || quiet_level != 0 || opt_.to_stdout || job.head_result != 0) {
      job.done.wait();
      return;
    }
    std::optional<progress_line> line;
    while (!job.done.wait_for(std::chrono::milliseconds(250))) {
      const uint64_t read = job.read.load(std::memory_order_relaxed);
      if (read == 0) continue;
      if (!line) {
        announce(job);
        job.announced = true;
        line.emplace(job.e.packed_size);
      }
      line->at(read);
    }
  }

  // The decoders' failures that end the run, with each decoder's own texts.
  void fail_on_decoder_error(const restore_job& job) {
    const bool lzw = job.e.method == fmt::method_lzw;
    switch (job.status) {
      case codec_status::read_error:
        fail("I/O error in lzd:rd_dcode.\n");
      case codec_status::write_error:
        fail(lzw ? "Write error in lzd:wr_dchar.\n" : "I/O error or disk full.\n");
      case codec_status::last_write_error:
        fail("Output error in lzd().\n");
      case codec_status::string_loop:
        fail("Stack overflow in lzd().\n");
      case codec_status::bad_table:
        fail("Bad decode table\n");
      default:
        break;
    }
  }

  // The names of the entry's output: the file written (out_name) and the
  // name shown in messages (shown_name, with its generation).
  void name_outputs(restore_job& job, const std::string& dir, bool use_dir) {
    std::string joined(dir.size() + std::strlen(job.name) + 2, '\0');
    job.out_name = cut_name(use_dir ? join_dir_name(joined.data(), dir.c_str(), job.name) : job.name);
    job.shown_name = job.out_name;
    if (header_.gen_settings & fmt::gen_enabled_flag) append_version_suffix(job.shown_name, job.e);
    job.shown_name = cut_name(job.shown_name);
  }

  // Opens the entry's output: a file (in dir, or under z the export's name
  // in the current directory), standard output or nowhere.  False when the
  // entry is not extracted.
  bool open_output(restore_job& job, const std::string& dir) {
    if (!opt_.to_files) {
      job.out_stream = opt_.to_nowhere ? nullptr : stdout;
      return true;
    }
    const dir_entry& e = job.e;
    const std::string owner = entry_full_path(e);
    if (opt_.single_file) {
      // The export's name comes from the short form of the stored name.
      char short_form[fmt::short_name_size];
      fix_name(job.name, short_form);
      job.out_name = single_file_name(short_form);
      job.shown_name = e.short_name;
      append_version_suffix(job.shown_name, e);
      job.output = prepare_output(job, "", job.out_name.c_str(), owner);
    } else {
      job.output = prepare_output(job, dir, job.name, owner);
    }
    if (!job.output) return false;
    // A worker opens the file when nothing that one thread does after the
    // open can tell a failure apart: its message comes at the entry's turn
    // all the same.  The export's head is written here, and a tight disk is
    // checked after the open.
    if (parallel() && !opt_.single_file && space_is_plenty(e)) {
      job.open_by_worker = true;
      return true;
    }
    // An entry in flight with its file open holds a descriptor: the first
    // ones are taken back while there are too many.
    while (held_open_ >= open_room_ && !jobs_.empty()) retire_first();
    if (!job.output->open_new()) {
      tree_->discard(job.output);
      job.output = nullptr;
      settle();
      cannot_create(job);
      return false;
    }
    job.out_stream = job.output->stream();
    return true;
  }

  // Dates, closes and keeps the output file when the restore went well (a
  // full disk may show only now: writes are buffered), else removes it.
  int close_output(restore_job& job, int result) {
    if (result == 0) {
      if (!tree_->commit(job.output, entry_full_path(job.e))) result = restore_short_write;
    } else {
      tree_->discard(job.output);
    }
    job.output = nullptr;
    return result;
  }

  bool ask_overwrite(const restore_job& job) {
    settle();
    for (;;) {
      std::printf("Overwrite %s (Yes/No/All)? ", display_name(job.out_name.c_str()).c_str());
      std::fflush(stdout);
      discard_typeahead();
      std::string line;
      input_result got = read_line(line);
      if (got == input_result::interrupted) end_run(break_status);
      // At the end of input no answer can come: the file is left alone, and
      // the line of the question is ended for the next message.
      if (got == input_result::ended) {
        put_text("\n");
        return false;
      }
      if (line.size() > 19) line.resize(19);
      str_lower(line.data());
      char answer = line[0];
      if (answer == 'a') ++opt_.overwrite;
      if (answer == 'y' || answer == 'a') return true;
      if (answer == 'n') return false;
    }
  }

  // An entry not extracted for a reason of its own, given as an error: the run
  // goes on, and ends with status 1.
  tree_output* refused() {
    error_status_ = 1;
    return nullptr;
  }

  tree_output* cannot_create(const restore_job& job) {
    prterror('e', "Can't open %s for output.\n", display_name(job.out_name.c_str()).c_str());
    refused();
    if (disk_free_bytes(0, cluster_bytes_) < cluster_bytes_) fail("I/O error or disk full.\n");
    return nullptr;
  }

  // Checks and creates the output file, the file file in directory dir (both
  // as stored); null when the entry is skipped.  owner is the entry's stored
  // path.  An output still in flight where this one goes is settled first:
  // what one thread would find there is what that output leaves.
  tree_output* prepare_output(const restore_job& job, const std::string& dir, const char* file,
                              const std::string& owner) {
    dir_result where = tree_->enter(dir, opt_.path_mode >= 2);
    if (where == dir_result::in_flight) {
      settle();
      where = tree_->enter(dir, opt_.path_mode >= 2);
    }
    if (where == dir_result::link) {
      settle();
      prterror('e', "Symbolic link in the path of %s -- not extracted.\n",
               display_name(job.shown_name.c_str()).c_str());
      return refused();
    }
    if (where != dir_result::ok) {
      settle();
      return cannot_create(job);
    }

    found_file old = tree_->look_up(file);
    if (old.in_flight) {
      settle();
      old = tree_->look_up(file);
    }
    switch (old.kind) {
      case found_kind::special:
        settle();
        prterror('e', "%s is not a regular file -- not extracted.\n",
                 display_name(job.out_name.c_str()).c_str());
        return refused();
      case found_kind::protected_file:
        settle();
        prterror('e', "%s would overwrite the archive or its backup -- not extracted.\n",
                 display_name(job.out_name.c_str()).c_str());
        return refused();
      default:
        break;
    }
    if (old.written && old.written_by != owner) {
      settle();
      prterror('e', "%s would replace %s, extracted in this run -- not extracted.\n",
               display_name(job.shown_name.c_str()).c_str(),
               display_name(old.written_by.c_str()).c_str());
      return refused();
    }
    const dir_entry& e = job.e;
    bool exists = old.kind != found_kind::nothing;
    if (!opt_.overwrite_newer && exists &&
        cmp_date_time(e.mod_date, e.mod_time, old.date, old.time) <= 0) {
      settle();
      prterror('m', "%-14s -- skipped\n", display_name(job.shown_name.c_str()).c_str());
      return nullptr;
    }
    if (!opt_.overwrite && exists && !ask_overwrite(job)) return nullptr;
    tree_output* out = tree_->reserve_output(old, file);
    if (!out) {
      settle();
      return cannot_create(job);
    }
    return out;
  }

  // What a file of the entry's size takes: its size rounded up to clusters,
  // one cluster high when the size is an exact multiple.
  uint64_t charge_of(const dir_entry& e) const {
    uint64_t cluster = std::max<uint32_t>(cluster_bytes_, 1);
    return (e.orig_size + cluster) / cluster * cluster;
  }

  // Whether the cached figure leaves room for the entry however the entries
  // in flight end: then one thread would neither measure again nor refuse.
  bool space_is_plenty(const dir_entry& e) const {
    return uint64_t{e.orig_size} + cluster_bytes_ + pending_charge_ <= free_bytes_;
  }

  // Whether the entry fits on the disk, by the cached figure or a new one.
  // With entries in flight the figure is not yet charged for them: when it
  // could matter, they are settled first, so the figure is the one that one
  // thread would have.
  bool space_check(const restore_job& job) {
    const dir_entry& e = job.e;
    if (!space_is_plenty(e)) settle();
    if (uint64_t{e.orig_size} + cluster_bytes_ > free_bytes_) {
      free_bytes_ = disk_free_bytes(0, cluster_bytes_);
      if (free_bytes_ < cluster_bytes_) fail("I/O error or disk full.\n");
    }
    if (free_bytes_ < e.orig_size) {
      prterror('e', "Insufficient disk space to extract %s.\n",
               display_name(job.shown_name.c_str()).c_str());
      error_status_ = 1;  // a selected entry left out: the run did not succeed
      drop_preparing();
      return false;
    }
    return true;
  }

  void charge_free_space(const dir_entry& e) {
    uint64_t used = charge_of(e);
    free_bytes_ = used >= free_bytes_ ? 0 : static_cast<uint32_t>(free_bytes_ - used);
  }

  // The one-file header and the entry's comment; 0 or a copy result.
  int write_single_file_head(restore_job& job, int64_t shift) {
    const dir_entry& e = job.e;
    stream archive = archive_.get();
    if (!write_export_header(job.out_stream, e)) return restore_short_write;
    if (e.comment_len == 0) return 0;
    int64_t back = tell_file(archive);
    if (back < 0 || seek_file(archive, int64_t{e.comment_pos} + shift, 0) != 0) {
      return restore_truncated;
    }
    int result = copy_with_crc(archive, job.out_stream, e.comment_len, nullptr);
    if (result == copy_interrupted) stop_for_break();
    if (result != 0) return result;
    return seek_file(archive, back, 0) == 0 ? 0 : restore_truncated;
  }

  void announce(const restore_job& job) {
    const char* shown = job.shown_name.c_str();
    if (opt_.to_stdout) {
      prterror('M', "\n\n********\n%s\n********\n", display_name(shown).c_str());
      std::fflush(stdout);
      set_stdout_binary(true);
    } else if (opt_.single_file) {
      prterror('m', "%-12s ==> %-12s -- ", display_name(shown).c_str(),
               display_name(job.out_name.c_str()).c_str());
    } else {
      prterror('m', "%-12s -- ", display_name(shown).c_str());
    }
  }

  void report_restore_failure(const restore_job& job, int result) {
    const char* shown = job.shown_name.c_str();
    if (result == restore_short_write) {
      if (opt_.to_files) {
        prterror('e', "Insufficient disk space to extract %s.\n", display_name(shown).c_str());
      } else {
        prterror('e', "Could not write %s to standard output.\n", display_name(shown).c_str());
      }
    } else {
      prterror('e', "File %s:  stored data is truncated.\n", display_name(job.name).c_str());
    }
  }

  void report_crc(const restore_job& job) {
    const char* shown = job.shown_name.c_str();
    if (opt_.single_file) {
      // The data is copied still compressed: there is nothing to check.  The
      // line to complete is the announce, which printing does not have.
      if (!opt_.to_stdout) prterror('M', "extracted\n");
      return;
    }
    if (job.crc.value() != job.e.data_crc) {
      ++bad_crc_;
      error_status_ = 1;
      if (!opt_.to_stdout) {
        if (!opt_.to_nowhere) prterror('M', "extracted   ");
        prterror('w', "\aBad CRC, %s probably corrupted\n", display_name(shown).c_str());
      } else {
        put_text("\n******\n");
        prterror('w', "\aBad CRC, %s probably corrupted\n", display_name(shown).c_str());
        put_text("\n******\n");
        std::fflush(stdout);
        std::fprintf(stderr, "WARNING:  \aBad CRC, %s probably corrupted\n",
                     display_name(shown, stderr).c_str());
      }
    } else if (!opt_.to_stdout) {
      prterror('M', opt_.to_nowhere ? "OK\n" : "extracted\n");
    }
  }

  [[noreturn]] void finish() {
    // Entries reported as damaged or not restored leave the archive anything
    // but OK, though none of them had a bad CRC.
    const bool every_entry_intact = error_status_ == 0;
    if (matched_ == 0) {
      put_text("No files matched.\n");
      error_status_ = 1;  // the names given selected nothing to restore
    }
    if (bad_crc_ != 0) {
      prterror('w', "%d File(s) with bad CRC.\n", bad_crc_);
    } else if (opt_.to_nowhere && every_entry_intact) {
      prterror('m', "Archive seems OK.\n");
    }
    end_run(error_status_);
  }

  file_system& fs_;
  modifiers opt_;
  std::span<char* const> patterns_;
  file archive_;
  std::unique_ptr<char[]> archive_buffer_;
  archive_header header_{};
  bool header_bad_ = false;
  int error_status_ = 0;
  int matched_ = 0;
  int bad_crc_ = 0;
  uint32_t free_bytes_ = 0;
  uint32_t cluster_bytes_ = 0;
  // Where files are written (only when they are).
  std::unique_ptr<output_tree> tree_;
  // The entry being prepared, and those restored or being restored, in
  // entry order, not yet taken back.
  std::unique_ptr<restore_job> preparing_;
  std::deque<std::unique_ptr<restore_job>> jobs_;
  // The workers (none: this thread restores every entry itself), the most
  // entries in flight, and the most of them with a file this thread opened.
  unsigned workers_ = 0;
  size_t window_ = 1;
  size_t open_room_ = 1;
  size_t held_open_ = 0;        // entries in flight with a file this thread opened
  uint64_t pending_charge_ = 0;  // what the entries in flight take on the disk
  unsigned overlapped_ = 0;  // entries in flight read and written beside their coders
  decoder_shelf decoders_;
  // Entries handed off and not yet given to a worker, and their stored size.
  std::vector<restore_job*> batch_;
  uint64_t batch_bytes_ = 0;
  // The batches handed off and not yet taken by a worker, and the
  // directories that workers are restoring into, each with their number.
  std::mutex queue_mutex_;
  std::deque<std::vector<restore_job*>> queued_;
  std::vector<std::pair<size_t, unsigned>> busy_dirs_;
  // Set when the run ends with entries in flight: restores stop at their
  // next block, and those not begun do not begin.
  std::atomic<bool> stop_{false};
  // Last: destroyed first, so no worker outlives what it uses.
  std::unique_ptr<worker_pool> pool_;
};

// "sa*" names the first archive that matches; no match keeps the pattern,
// and its open fails.
std::string resolve_archive_name(file_system& fs, const char* archive) {
  if (!std::strpbrk(archive, "*?")) return archive;
  file_search search(fs);
  search.start(archive);
  const char* found = search.next();
  return found ? found : archive;
}

}  // namespace

void run_extract(file_system& fs, const char* archive, const char* command,
                 std::span<char* const> patterns) {
  const std::string archive_name = resolve_archive_name(fs, archive);
  extract_run(fs, read_modifiers(command), patterns).run(archive_name.c_str());
}
