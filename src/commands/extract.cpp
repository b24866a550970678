// The extract command: e and x restore stored files into files, p prints
// them on standard output, N tests them (decodes into null_output and checks
// the CRC-16), z exports each entry still compressed in the one-file format
// that the add command imports.
//
// The archive is only read.  Entries are taken in chain order; each selected
// one goes through: output named -> skipped or asked about -> created ->
// space checked -> announced -> break handler installed -> restored ->
// handler removed -> dated and closed -> kept, or deleted on any failure.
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/block_copy.h"
#include "archive/chain_walk.h"
#include "archive/entry_names.h"
#include "archive/export_record.h"
#include "archive/format.h"
#include "archive/records.h"
#include "archive/start_position.h"
#include "codecs/crc16.h"
#include "codecs/lzh_decode.h"
#include "codecs/lzw_decode.h"
#include "core/ascii.h"
#include "core/memory.h"
#include "core/report.h"
#include "core/settings.h"
#include "host/console.h"
#include "host/disk_space.h"
#include "host/file_times.h"
#include "host/files.h"
#include "host/output_tree.h"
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

modifiers opt;

// Run state.
int error_status = 0;
int matched = 0;
int bad_crc = 0;
bool header_bad = false;
uint32_t free_bytes = 0;
uint32_t cluster_bytes = 0;

// Where files are written (only when they are), and the output of the entry
// being restored; the break handler needs both.
output_tree* tree = nullptr;
stream output = nullptr;
char out_name[name_buffer_size];
char shown_name[name_buffer_size];

// Restore results that are not the block copy's own.
constexpr int restore_truncated = copy_short_read;
constexpr int restore_short_write = copy_short_write;

// The file being written goes; a file it was to replace stays as it was.
void drop_output() {
  if (tree) tree->discard();
  output = nullptr;
}

// A break while a file is being written: the half-written file goes, the run
// ends with status 1.
void on_break(int) {
  set_break_action(break_action_ignore);
  drop_output();
  end_run(1);
}

// A decoder's fatal report ends the run from inside the restore: the file
// it was writing must not stay behind as if it were the stored one.
void remove_unfinished_output() { drop_output(); }

// "sa*" names the first archive that matches; no match keeps the pattern,
// and its open fails below.
const char* resolve_archive_name(const char* archive) {
  if (!std::strpbrk(archive, "*?")) return archive;
  nextfile(0, archive, 0);
  const char* found = nextfile(1, nullptr, 0);
  return found ? str_dup(found) : archive;
}

void read_modifiers(char* command) {
  for (char* p = command; *p; ++p) {
    switch (*p) {
      case 'e':
      case 'x':
        break;
      case 'q':
        ++quiet_level;
        break;
      case '.':
        ++opt.dot_relative;
        break;
      case '/':
        ++opt.path_mode;
        break;
      case ':':
        opt.path_mode = 0;
        break;
      case 'N':
        ++opt.to_nowhere;
        break;
      case 'O':
        opt.overwrite += 2;
        break;
      case 'o':
        opt.overwrite += 1;
        break;
      case 'S':
        ++opt.overwrite_newer;
        break;
      case 'd':
        ++opt.deleted_mode;
        break;
      case 'p':
        ++opt.to_stdout;
        break;
      case 'z':
        ++opt.single_file;
        break;
      case '@':
        opt.start = read_start_position(p + 1);
        p += std::strlen(p) - 1;  // the rest was the position
        break;
      default:
        prterror('f', "Option %c is invalid.\n", *p);
    }
  }
  if (opt.overwrite == 1) opt.overwrite = 0;
  if (opt.to_nowhere && opt.to_stdout) prterror('f', "Option %c is invalid.\n", 'p');
  if (opt.overwrite && opt.to_stdout) prterror('w', "Ignoring option %c.\n", 'O');
  if (opt.to_nowhere && opt.single_file) {
    prterror('w', "Option %c is invalid.\n", 'N');
    opt.to_nowhere = 0;
  }
  opt.to_files = !opt.to_stdout && !opt.to_nowhere;
  if (opt.to_stdout) closing_line_to_stderr();
}

// An unreadable entry ends the run; how much of the archive is lost, from
// the entry's position (reached) on, is told when the header could be
// trusted.
[[noreturn]] void corrupted_archive(stream archive, int64_t reached) {
  prterror('F', "Invalid or corrupted archive.\n");
  if (!header_bad) {
    if (reached >= 0 && seek_file(archive, 0, 2) == 0) {
      int64_t end = tell_file(archive);
      // A position past the end leaves no rest to speak of.
      if (end >= reached) {
        std::printf("The rest of the archive (%lu bytes) cannot be processed.\n",
                    static_cast<unsigned long>(end - reached));
      }
    }
  }
  end_run(1);
}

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

void set_out_name(const std::string& text) {
  size_t n = std::min(text.size(), sizeof out_name - 1);
  std::memcpy(out_name, text.data(), n);
  out_name[n] = '\0';
}

// Under z the file is named base.ext with the extension's second character
// turned into "z": no extension gives zzz, "c" gives czz, "txt" gives tzt.
void single_file_name(const char* name) {
  path_parts parts;
  parse(parts, name);
  char ext[4] = {'z', 'z', 'z', '\0'};
  size_t n = std::strlen(parts.ext);
  if (n >= 1) ext[0] = parts.ext[0];
  if (n >= 3) ext[2] = parts.ext[2];
  if (n == 2) ext[2] = parts.ext[1];
  std::snprintf(out_name, sizeof out_name, "%s.%s", parts.base_name, ext);
}

bool ask_overwrite() {
  for (;;) {
    std::printf("Overwrite %s (Yes/No/All)? ", display_name(out_name).c_str());
    std::fflush(stdout);
    discard_typeahead();
    std::string line;
    // At the end of input no answer can come: the file is left alone, and
    // the line of the question is ended for the next message.
    if (!read_line(line)) {
      put_text("\n");
      return false;
    }
    if (line.size() > 19) line.resize(19);
    str_lower(line.data());
    char answer = line[0];
    if (answer == 'a') ++opt.overwrite;
    if (answer == 'y' || answer == 'a') return true;
    if (answer == 'n') return false;
  }
}

// An entry not extracted for a reason of its own, given as an error: the run
// goes on, and ends with status 1.
stream refused() {
  error_status = 1;
  return nullptr;
}

stream cannot_create() {
  prterror('e', "Can't open %s for output.\n", display_name(out_name).c_str());
  refused();
  if (disk_free_bytes(0, cluster_bytes) < cluster_bytes) {
    prterror('f', "I/O error or disk full.\n");
  }
  return nullptr;
}

// Checks and creates the output file, the file file in directory dir (both
// as stored); null when the entry is skipped.  owner is the entry's stored
// path.
stream prepare_output(const dir_entry& e, const std::string& dir, const char* file,
                      const std::string& owner) {
  dir_result where = tree->enter(dir, opt.path_mode >= 2);
  if (where == dir_result::link) {
    prterror('e', "Symbolic link in the path of %s -- not extracted.\n",
             display_name(shown_name).c_str());
    return refused();
  }
  if (where != dir_result::ok) return cannot_create();

  found_file old = tree->find(file);
  switch (old.kind) {
    case found_kind::special:
      prterror('e', "%s is not a regular file -- not extracted.\n", display_name(out_name).c_str());
      return refused();
    case found_kind::protected_file:
      prterror('e', "%s would overwrite the archive or its backup -- not extracted.\n",
               display_name(out_name).c_str());
      return refused();
    default:
      break;
  }
  if (old.written && old.written_by != owner) {
    prterror('e', "%s would replace %s, extracted in this run -- not extracted.\n",
             display_name(shown_name).c_str(), display_name(old.written_by.c_str()).c_str());
    return refused();
  }
  bool exists = old.kind != found_kind::nothing;
  if (!opt.overwrite_newer && exists &&
      cmp_date_time(e.mod_date, e.mod_time, old.date, old.time) <= 0) {
    prterror('m', "%-14s -- skipped\n", display_name(shown_name).c_str());
    return nullptr;
  }
  if (!opt.overwrite && exists && !ask_overwrite()) return nullptr;
  stream s = tree->create(old, file);
  return s ? s : cannot_create();
}

// Whether the entry fits on the disk, by the cached figure or a new one.
bool space_check(const dir_entry& e) {
  if (uint64_t{e.orig_size} + cluster_bytes > free_bytes) {
    free_bytes = disk_free_bytes(0, cluster_bytes);
    if (free_bytes < cluster_bytes) {
      drop_output();
      prterror('f', "I/O error or disk full.\n");
    }
  }
  if (free_bytes < e.orig_size) {
    prterror('e', "Insufficient disk space to extract %s.\n", display_name(shown_name).c_str());
    error_status = 1;  // a selected entry left out: the run did not succeed
    drop_output();
    return false;
  }
  return true;
}

// A file takes its size rounded up to clusters, one cluster high when the
// size is an exact multiple.
void charge_free_space(const dir_entry& e) {
  uint64_t cluster = std::max<uint32_t>(cluster_bytes, 1);
  uint64_t used = (e.orig_size + cluster) / cluster * cluster;
  free_bytes = used >= free_bytes ? 0 : static_cast<uint32_t>(free_bytes - used);
}

// The one-file header and the entry's comment; 0 or a copy result.
int write_single_file_head(stream archive, const dir_entry& e, int64_t shift) {
  if (!write_export_header(output, e)) return restore_short_write;
  if (e.comment_len == 0) return 0;
  int64_t back = tell_file(archive);
  if (back < 0 || seek_file(archive, int64_t{e.comment_pos} + shift, 0) != 0) {
    return restore_truncated;
  }
  int result = copy_with_crc(archive, output, e.comment_len, false);
  if (result != 0) return result;
  return seek_file(archive, back, 0) == 0 ? 0 : restore_truncated;
}

void announce() {
  if (opt.to_stdout) {
    prterror('M', "\n\n********\n%s\n********\n", display_name(shown_name).c_str());
    std::fflush(stdout);
    set_stdout_binary(true);
  } else if (opt.single_file) {
    prterror('m', "%-12s ==> %-12s -- ", display_name(shown_name).c_str(),
             display_name(out_name).c_str());
  } else {
    prterror('m', "%-12s -- ", display_name(shown_name).c_str());
  }
}

void report_restore_failure(int result, const char* name) {
  if (result == restore_short_write) {
    if (opt.to_files) {
      prterror('e', "Insufficient disk space to extract %s.\n", display_name(shown_name).c_str());
    } else {
      prterror('e', "Could not write %s to standard output.\n", display_name(shown_name).c_str());
    }
  } else {
    prterror('e', "File %s:  stored data is truncated.\n", display_name(name).c_str());
  }
}

void report_crc(const dir_entry& e) {
  if (opt.single_file) {
    // The data is copied still compressed: there is nothing to check.  The
    // line to complete is the announce, which printing does not have.
    if (!opt.to_stdout) prterror('M', "extracted\n");
    return;
  }
  if (running_crc != e.data_crc) {
    ++bad_crc;
    error_status = 1;
    if (!opt.to_stdout) {
      if (!opt.to_nowhere) prterror('M', "extracted   ");
      prterror('w', "\aBad CRC, %s probably corrupted\n", display_name(shown_name).c_str());
    } else {
      put_text("\n******\n");
      prterror('w', "\aBad CRC, %s probably corrupted\n", display_name(shown_name).c_str());
      put_text("\n******\n");
      std::fflush(stdout);
      std::fprintf(stderr, "WARNING:  \aBad CRC, %s probably corrupted\n",
                   display_name(shown_name, stderr).c_str());
    }
  } else if (!opt.to_stdout) {
    prterror('M', opt.to_nowhere ? "OK\n" : "extracted\n");
  }
}

// Restores one selected entry whose data starts at data_pos + shift.
void extract_entry(stream archive, const dir_entry& e, const archive_header& header,
                   const char* name, int64_t shift) {
  std::string dir = e.dir_name_len != 0 ? e.dir_name : "";
  if (!dir.empty() && dir[0] == '/') dir = "." + dir;

  bool use_dir = (opt.path_mode != 0 || opt.to_nowhere) && !dir.empty();
  std::string joined(dir.size() + std::strlen(name) + 2, '\0');
  set_out_name(use_dir ? join_dir_name(joined.data(), dir.c_str(), name) : name);
  std::snprintf(shown_name, sizeof shown_name, "%s", out_name);
  if (header.gen_settings & fmt::gen_enabled_flag) add_version_suffix(shown_name, e);

  // The export writes into the current directory whatever is stored.
  if (opt.to_files && !opt.single_file && use_dir && climbs_out(dir)) {
    prterror('e', "Unsafe directory name in %s -- not extracted.\n",
             display_name(shown_name).c_str());
    error_status = 1;
    return;
  }

  if (opt.to_files) {
    const std::string owner = entry_full_path(e);
    if (opt.single_file) {
      // The export's name comes from the short form of the stored name.
      char short_form[fmt::short_name_size];
      fix_name(name, short_form);
      single_file_name(short_form);
      std::snprintf(shown_name, sizeof shown_name, "%s", e.short_name);
      add_version_suffix(shown_name, e);
      output = prepare_output(e, "", out_name, owner);
    } else {
      output = prepare_output(e, use_dir ? dir : "", name, owner);
    }
    if (!output) return;
  } else {
    output = opt.to_nowhere ? null_output : stdout;
  }

  if (seek_file(archive, int64_t{e.data_pos} + shift, 0) != 0) {
    prterror('e', "Could not seek to file data.\n");
    error_status = 1;
    // An empty file would pass for the stored one.
    if (opt.to_files) drop_output();
    return;
  }
  if (opt.to_files && !space_check(e)) return;

  int result = 0;
  if (opt.single_file) result = write_single_file_head(archive, e, shift);

  running_crc = 0;
  if (result == 0) announce();

  break_action previous = break_action_ignore;
  if (opt.to_files) {
    previous = set_break_action(break_action_ignore);
    if (previous != break_action_ignore) set_break_action(on_break);
  }
  // A decoder reads only the entry's data and writes only its size.
  decode_limits limits{.input = e.packed_size, .output = e.orig_size};
  if (result == 0) {
    if (e.method == fmt::method_stored) {
      result = copy_with_crc(archive, output, e.packed_size, true);
    } else if (opt.single_file) {
      result = copy_with_crc(archive, output, e.packed_size, false);
    } else if (e.method == fmt::method_lzw) {
      result = lzd(archive, output, limits) == 0 ? 0 : restore_truncated;
    } else if (e.method == fmt::method_lzh) {
      result = lzh_decode(archive, output, limits) == 0 ? 0 : restore_truncated;
    } else {
      if (opt.to_files) set_break_action(previous);
      if (opt.to_stdout) set_stdout_binary(false);
      prterror('e', "File %s:  impossible packing method.\n", display_name(name).c_str());
      error_status = 1;  // as for a refused version: nothing was restored
      if (opt.to_files) drop_output();
      return;
    }
  }
  if (opt.to_files) set_break_action(previous);
  if (opt.to_stdout) {
    std::fflush(stdout);
    set_stdout_binary(false);
  }
  if (opt.to_files) {
    if (result == 0) {
      set_file_time(output, e.mod_date, e.mod_time);
      // Writes are buffered: a full disk may show only at the flush.
      if (!tree->commit(entry_full_path(e))) result = restore_short_write;
      output = nullptr;
    } else {
      drop_output();
    }
  }
  if (result != 0) {
    error_status = 1;
    report_restore_failure(result, name);
    return;
  }
  charge_free_space(e);
  report_crc(e);
}

// The archive, opened for reading; the run ends when it cannot be.
stream open_archive(const char* archive_name) {
  stream archive = open_locked(archive_name, "rb");
  if (!archive) prterror('f', "Could not open %s.\n", display_name(archive_name).c_str());
  // Entries and the data of small files lie close together: one larger
  // block holds many of them, so the seeks between them read nothing new.
  static char* buffer = static_cast<char*>(mem_alloc(archive_buffer_size));
  std::setvbuf(archive, buffer, _IOFBF, archive_buffer_size);
  return archive;
}

// The output tree, told which files it must never write: the archive being
// read and the backup a pack keeps of it (everything from the name part's
// last "." becomes ".bak").
void open_output_tree(stream archive, const char* archive_name) {
  // Held for the whole process: the exit handler may still need it.
  tree = new output_tree;
  tree->protect_stream(archive);
  std::string backup = archive_name;
  const char* dot = std::strrchr(name_part(archive_name), '.');
  if (dot) backup.resize(static_cast<size_t>(dot - archive_name));
  tree->protect_path((backup + ".bak").c_str());
}

}  // namespace

void run_extract(const char* archive_arg, const char* command, std::span<char* const> patterns) {
  const char* archive_name = resolve_archive_name(archive_arg);
  read_modifiers(str_dup(command));
  std::atexit(remove_unfinished_output);

  stream archive = open_archive(archive_name);
  if (opt.to_files) open_output_tree(archive, archive_name);

  archive_header header{};
  uint32_t first_pos;
  if (opt.start.pos != 0) {
    report_start_position(opt.start);
    first_pos = static_cast<uint32_t>(opt.start.pos);
  } else {
    read_archive_header(header, archive);
    if (static_cast<uint32_t>(header.first_entry_pos + header.first_entry_check) != 0) {
      prterror('w', "Archive header failed consistency check.\n");
      header_bad = true;
      error_status = 1;
    }
    first_pos = header.first_entry_pos;
  }
  free_bytes = disk_free_bytes(0, cluster_bytes);

  chain_walk walk(archive, first_pos);
  bool first_entry = true;
  int64_t shift = 0;
  bool next_unreachable = false;  // the shift moved the next position out of the file's range
  for (;;) {
    dir_entry e;
    walk_step step = next_unreachable ? walk_step::invalid : walk.next(e);
    // A position out of the file's range leaves no rest to measure.
    if (step == walk_step::invalid) corrupted_archive(archive, next_unreachable ? -1 : walk.pos());
    if (step == walk_step::end) break;

    if (first_entry) {
      first_entry = false;
      if (opt.start.offset != 0) shift = int64_t{opt.start.offset} - e.data_pos;
    }
    if (shift != 0) {
      int64_t next = int64_t{e.next_entry_pos} + shift;
      next_unreachable = next < 0 || !fits_in_archive(static_cast<uint64_t>(next));
      if (!next_unreachable) walk.redirect(static_cast<uint32_t>(next));
    }

    char name[fmt::name_size + 1];
    std::snprintf(name, sizeof name, "%s", entry_name(e));
    fix_host_name(name);

    if (!passes_deleted_filter(e.deleted_flag != 0, opt.deleted_mode)) continue;
    std::string selected = selection_name(e, header);
    if (!needed(selected.c_str(), generation_marks_of(e, header), patterns)) continue;
    ++matched;

    if (e.need_major > 2 || (e.need_major == 2 && e.need_minor > 1)) {
      prterror('e', "Qob %d.%d is needed to extract %s.\n", e.need_major, e.need_minor,
               display_name(name).c_str());
      error_status = 1;
      continue;
    }
    extract_entry(archive, e, header, name, shift);
  }

  close_file(archive);
  // Entries reported as damaged or not restored leave the archive anything
  // but OK, though none of them had a bad CRC.
  const bool every_entry_intact = error_status == 0;
  if (matched == 0) {
    put_text("No files matched.\n");
    error_status = 1;  // the names given selected nothing to restore
  }
  if (bad_crc != 0) {
    prterror('w', "%d File(s) with bad CRC.\n", bad_crc);
  } else if (opt.to_nowhere && every_entry_intact) {
    prterror('m', "Archive seems OK.\n");
  }
  end_run(error_status);
}
