// Packing: copies the header, the archive comment and every live entry with
// its data and comment into a new file, then puts that file in the
// archive's place and keeps the old archive as the backup.  The old archive is only
// read; it is replaced only once the new one is complete and closed, so every
// early end leaves it as it was.

#include "archive/archive_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/block_copy.h"
#include "archive/chain_walk.h"
#include "archive/entry_io.h"
#include "archive/format.h"
#include "core/report.h"
#include "host/case_lookup.h"
#include "host/console.h"
#include "host/file_lock.h"
#include "host/file_times.h"
#include "host/files.h"
#include "names/path_text.h"

namespace {

struct pack_run {
  std::string archive;
  std::string temp_name;
  stream old_archive = nullptr;
  stream new_archive = nullptr;
  bool header_failed = false;
};

volatile bool break_seen = false;

void note_break(int) { break_seen = true; }

// Creates the temporary file atomically unique in dir, from "XXXXXX".
stream create_temporary(const std::string& dir, std::string& name) {
  std::string host_dir = dir.empty() ? std::string() : host_path(dir.c_str());
  if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
  std::string pattern = host_dir + "XXXXXX";
  name = dir + "XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  name = dir + pattern.substr(pattern.size() - 6);
  stream s = fdopen(fd, "w+b");
  if (!s) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  use_write_buffer(s);
  return s;
}

}  // namespace

std::string backup_name_of(const std::string& archive) {
  const char* part = name_part(archive.c_str());
  const char* dot = std::strrchr(part, '.');
  size_t keep = dot ? static_cast<size_t>(dot - archive.c_str()) : archive.size();
  return archive.substr(0, keep) + ".bak";
}

namespace {

[[noreturn]] void partial_and_exit(const pack_run& run) {
  prterror('F', "I/O error or disk full.\n");
  std::printf("Partially packed archive left in %s.\n", run.temp_name.c_str());
  end_run(1);
}

// at: the position of the entry that could not be read; the rest of the
// archive counts from there.
[[noreturn]] void damaged_entry(pack_run& run, int64_t at) {
  prterror('F', "Directory entry in archive is invalid.\n");
  if (run.header_failed) {
    close_file(run.new_archive);
    delete_file(run.temp_name.c_str());
  } else {
    write_end_entry(run.new_archive);
    close_file(run.new_archive);
    std::printf("Partially packed archive left in %s.\n", run.temp_name.c_str());
    int64_t size = stream_size(run.old_archive);
    if (at >= 0 && size >= 0) {
      std::printf("The rest of the archive (%lu bytes) cannot be processed.\n",
                  static_cast<unsigned long>(size > at ? size - at : 0));
    }
  }
  end_run(1);
}

// Rewrites the entry and its marker at its new place with breaks deferred: a
// break meanwhile ends the run once the record is whole.
void rewrite_entry(const pack_run& run, int64_t place, const dir_entry& e) {
  break_seen = false;
  break_action previous = set_break_action(break_action_ignore);
  if (previous != break_action_ignore) set_break_action(note_break);
  bool ok = seek_file(run.new_archive, place, 0) == 0 && write_dir_entry(e, run.new_archive) == 0 &&
            write_block(run.new_archive, fmt::data_marker, sizeof fmt::data_marker) ==
                sizeof fmt::data_marker;
  set_break_action(previous);
  if (!ok) prterror('f', "Write to temporary packed archive %s failed.\n", run.temp_name.c_str());
  if (break_seen) end_run(1);
}

}  // namespace

void pack_archive(const char* archive_arg, const pack_options& options) {
  const bool erase_old = options.erase_old;
  const bool to_current_dir = options.to_current_dir;
  pack_run run;
  run.archive = add_default_ext(archive_arg, ".qob");
  const std::string backup = backup_name_of(run.archive);
  const char* archive = run.archive.c_str();

  run.old_archive = open_locked(archive, "r+b");
  if (!run.old_archive) prterror('f', "Could not open %s.\n", archive);
  archive_header old_header;
  read_archive_header(old_header, run.old_archive);
  if (old_header.first_entry_pos + old_header.first_entry_check != 0) {
    prterror('w', "Archive header failed consistency check.\n");
    run.header_failed = true;
  }
  if (needs_newer_version(old_header)) {
    prterror('f', "Qob %d.%d or later is needed to fully manipulate this archive.\n",
             old_header.archive_major, old_header.archive_minor);
  }
  if (!options.replace_backup && file_exists(backup.c_str())) {
    prterror('f', "File %s already exists.  Delete it or use PP option.\n", backup.c_str());
  }

  std::string dir = to_current_dir
                        ? std::string()
                        : run.archive.substr(0, static_cast<size_t>(name_part(archive) - archive));
  run.new_archive = create_temporary(dir, run.temp_name);
  if (!run.new_archive) {
    prterror('f', "Could not create temporary file %s.\n", run.temp_name.c_str());
  }
  // Locked before it takes the archive's name: a run that opens the name
  // after the rename waits for this one too.  The old archive's lock is kept
  // across the rename, so a run waiting on it finds the name replaced.
  try_lock_file(fileno(run.new_archive), lock_mode::exclusive);
  // The packed archive takes the old one's place, permissions included.
  struct stat old_stat;
  if (fstat(fileno(run.old_archive), &old_stat) == 0) {
    fchmod(fileno(run.new_archive), old_stat.st_mode & 07777);
  }

  // The new header: the archive comment lands at 42, the first entry behind
  // it.  A short header comes out long, with generations off.
  archive_header h = header_template;
  h.first_entry_pos = fmt::header_size;
  h.archive_comment_pos = 0;
  h.archive_comment_len = 0;
  if (old_header.first_entry_pos != fmt::short_header_size) {
    h.first_entry_pos = fmt::header_size + old_header.archive_comment_len;
    h.archive_comment_pos = fmt::header_size;
    h.archive_comment_len = old_header.archive_comment_len;
    h.gen_settings = old_header.gen_settings;
  } else {
    h.gen_settings &= static_cast<uint16_t>(~fmt::gen_enabled_flag);
  }
  h.first_entry_check = 0u - h.first_entry_pos;
  if (write_archive_header(h, run.new_archive) != 0) partial_and_exit(run);
  if (h.archive_comment_len != 0) {
    // A comment cut short by the end of the old file leaves zeros behind.
    if (seek_file(run.old_archive, old_header.archive_comment_pos, 0) != 0 ||
        copy_with_crc(run.old_archive, run.new_archive, h.archive_comment_len, false) ==
            copy_short_write) {
      if (seek_file(run.old_archive, 0, 2) != 0) partial_and_exit(run);
    }
  }
  if (seek_file(run.new_archive, h.first_entry_pos, 0) != 0) partial_and_exit(run);

  unsigned moved = 0;
  uint16_t newest_date = 0, newest_time = 0;
  chain_walk walk(run.old_archive, old_header.first_entry_pos);
  dir_entry e;
  for (;;) {
    walk_step step = walk.next(e);
    if (step == walk_step::invalid) damaged_entry(run, walk.pos());
    if (step == walk_step::end) break;
    if (e.deleted_flag != 0) continue;
    if (seek_file(run.old_archive, e.data_pos, 0) != 0) {
      prterror('f', "Could not seek to file data.\n");
    }
    ++moved;

    int64_t place = tell_file(run.new_archive);
    e.next_entry_pos = 0;
    if (place < 0 || write_dir_entry(e, run.new_archive) != 0 ||
        write_block(run.new_archive, fmt::data_marker, sizeof fmt::data_marker) !=
            sizeof fmt::data_marker) {
      partial_and_exit(run);
    }
    int64_t data_pos = tell_file(run.new_archive);
    if (data_pos < 0 ||
        !fits_in_archive(static_cast<uint64_t>(data_pos) + e.packed_size + e.comment_len)) {
      partial_and_exit(run);
    }
    e.data_pos = static_cast<uint32_t>(data_pos);
    int result = copy_with_crc(run.old_archive, run.new_archive, e.packed_size, false);
    if (result == copy_ok && e.comment_len != 0) {
      if (seek_file(run.old_archive, e.comment_pos, 0) != 0) {
        result = copy_short_read;
      } else {
        e.comment_pos = static_cast<uint32_t>(tell_file(run.new_archive));
        result = copy_with_crc(run.old_archive, run.new_archive, e.comment_len, false);
      }
    }
    if (result != copy_ok) partial_and_exit(run);
    if (cmp_date_time(e.mod_date, e.mod_time, newest_date, newest_time) > 0) {
      newest_date = e.mod_date;
      newest_time = e.mod_time;
    }
    e.next_entry_pos = static_cast<uint32_t>(tell_file(run.new_archive));
    rewrite_entry(run, place, e);
    if (seek_file(run.new_archive, e.next_entry_pos, 0) != 0) partial_and_exit(run);
  }

  close_file(run.old_archive);
  write_end_entry(run.new_archive);
  set_file_time(run.new_archive, newest_date, newest_time);
  if (close_file(run.new_archive) != 0) partial_and_exit(run);

  if (moved == 0) {
    delete_file(run.temp_name.c_str());
    prterror('m', "No files moved.\n");
    return;
  }
  delete_file(backup.c_str());
  const char* new_name = to_current_dir ? name_part(archive) : archive;
  bool renamed;
  if (!to_current_dir && (erase_old || link_file(backup.c_str(), archive) == 0)) {
    // The packed file takes the archive's name in one step, so no moment
    // passes with neither the old nor the new archive under that name.
    renamed = replace_file(archive, run.temp_name.c_str()) == 0;
  } else {
    if (erase_old) {
      delete_file(archive);
    } else {
      rename_file(backup.c_str(), archive);
    }
    renamed = rename_file(new_name, run.temp_name.c_str()) == 0;
  }
  if (!renamed) {
    prterror('w', "Renaming error.  Packed archive is now in %s.\n", run.temp_name.c_str());
    end_run(1);
  }
}
