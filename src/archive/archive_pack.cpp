// Packing: copies the header, the archive comment and every live entry with
// its data and comment into a new file, then puts that file in the
// archive's place and keeps the old archive as the backup.  The old archive is only
// read; it is replaced only once the new one is complete and closed, so every
// early end leaves it as it was.

#include "archive/archive_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/block_copy.h"
#include "archive/chain_walk.h"
#include "archive/entry_io.h"
#include "archive/format.h"
#include "core/report.h"
#include "host/console.h"
#include "host/file_times.h"
#include "names/path_text.h"

std::string backup_name_of(const std::string& archive) {
  const char* part = name_part(archive.c_str());
  const char* dot = std::strrchr(part, '.');
  size_t keep = dot ? static_cast<size_t>(dot - archive.c_str()) : archive.size();
  return archive.substr(0, keep) + ".bak";
}

namespace {

class packer {
 public:
  packer(file_system& fs, const char* archive, const pack_options& options)
      : fs_(fs), options_(options), archive_(add_default_ext(archive, ".qob")),
        backup_(backup_name_of(archive_)) {}

  status run() {
    if (status st = open_old(); !st.ok()) return st;
    if (status st = create_new(); !st.ok()) return st;
    if (status st = copy_head(); !st.ok()) return st;
    if (status st = copy_entries(); !st.ok()) return st;
    old_.close_stream();
    if (status st = write_end_entry(new_.get()); !st.ok()) return st;
    set_file_time(new_.get(), newest_date_, newest_time_);
    if (new_.close_stream() != 0) return partially_packed();
    return put_in_place();
  }

 private:
  status open_old() {
    const char* archive = archive_.c_str();
    old_ = fs_.open_locked(archive, "r+b");
    if (!old_) {
      if (errno == EINTR) return status::interruption();
      return status::failure("Could not open %s.\n", archive);
    }
    read_archive_header(old_header_, old_.get());
    if (old_header_.first_entry_pos + old_header_.first_entry_check != 0) {
      prterror('w', "Archive header failed consistency check.\n");
      header_failed_ = true;
    }
    if (needs_newer_version(old_header_)) {
      return status::failure("Qob %d.%d or later is needed to fully manipulate this archive.\n",
                             old_header_.archive_major, old_header_.archive_minor);
    }
    if (!options_.replace_backup && fs_.file_exists(backup_.c_str())) {
      return status::failure("File %s already exists.  Delete it or use PP option.\n",
                             backup_.c_str());
    }
    return {};
  }

  // The temporary file, made atomically unique beside the archive (or in the
  // current directory) from "XXXXXX".
  status create_new() {
    const char* archive = archive_.c_str();
    const std::string dir =
        options_.to_current_dir ? std::string()
                                : archive_.substr(0, static_cast<size_t>(name_part(archive) - archive));
    std::string host_dir = dir.empty() ? std::string() : fs_.host_path(dir.c_str());
    if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
    std::string pattern = host_dir + "XXXXXX";
    temp_name_ = dir + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      temp_name_ = dir + pattern.substr(pattern.size() - 6);
      new_ = file(fdopen(fd, "w+b"));
      if (!new_) {
        close(fd);
        unlink(pattern.c_str());
      }
    }
    if (!new_) return status::failure("Could not create temporary file %s.\n", temp_name_.c_str());
    new_.use_large_buffer();
    // Locked before it takes the archive's name: a run that opens the name
    // after the rename waits for this one too.  The old archive's lock is
    // kept across the rename, so a run waiting on it finds the name replaced.
    fs_.lock_exclusively(new_.get());
    // The packed archive takes the old one's place, permissions included.
    struct stat old_stat;
    if (fstat(fileno(old_.get()), &old_stat) == 0) {
      fchmod(fileno(new_.get()), old_stat.st_mode & 07777);
    }
    return {};
  }

  // The new header and the archive comment: the comment lands at 42, the
  // first entry behind it.  A short header comes out long, with generations
  // off.
  status copy_head() {
    archive_header h = header_template;
    h.first_entry_pos = fmt::header_size;
    h.archive_comment_pos = 0;
    h.archive_comment_len = 0;
    if (old_header_.first_entry_pos != fmt::short_header_size) {
      h.first_entry_pos = fmt::header_size + old_header_.archive_comment_len;
      h.archive_comment_pos = fmt::header_size;
      h.archive_comment_len = old_header_.archive_comment_len;
      h.gen_settings = old_header_.gen_settings;
    } else {
      h.gen_settings &= static_cast<uint16_t>(~fmt::gen_enabled_flag);
    }
    h.first_entry_check = 0u - h.first_entry_pos;
    if (break_pending()) return status::interruption();
    if (write_archive_header(h, new_.get()) != 0) return partially_packed();
    if (h.archive_comment_len != 0) {
      // A comment cut short by the end of the old file leaves zeros behind.
      const bool found = seek_file(old_.get(), old_header_.archive_comment_pos, 0) == 0;
      const int result =
          found ? copy_with_crc(old_.get(), new_.get(), h.archive_comment_len, nullptr) : copy_short_read;
      if (result == copy_interrupted) return status::interruption();
      if ((!found || result == copy_short_write) && seek_file(old_.get(), 0, 2) != 0) {
        return partially_packed();
      }
    }
    if (seek_file(new_.get(), h.first_entry_pos, 0) != 0) return partially_packed();
    return {};
  }

  status copy_entries() {
    chain_walk walk(old_.get(), old_header_.first_entry_pos);
    dir_entry e;
    for (;;) {
      if (break_pending()) return status::interruption();
      walk_step step = walk.next(e);
      if (step == walk_step::invalid) return damaged_entry(walk.pos());
      if (step == walk_step::end) return {};
      if (e.deleted_flag != 0) continue;
      if (seek_file(old_.get(), e.data_pos, 0) != 0) {
        return status::failure("Could not seek to file data.\n");
      }
      ++moved_;
      if (status st = copy_entry(e); !st.ok()) return st;
    }
  }

  // Writes the entry and its marker, copies its data and comment behind
  // them, then rewrites the entry to point at them and at what follows.
  status copy_entry(dir_entry& e) {
    stream out = new_.get();
    int64_t place = tell_file(out);
    e.next_entry_pos = 0;
    if (place < 0 || write_dir_entry(e, out) != 0 ||
        write_block(out, fmt::data_marker, sizeof fmt::data_marker) != sizeof fmt::data_marker) {
      return partially_packed();
    }
    int64_t data_pos = tell_file(out);
    if (data_pos < 0 ||
        !fits_in_archive(static_cast<uint64_t>(data_pos) + e.packed_size + e.comment_len)) {
      return partially_packed();
    }
    e.data_pos = static_cast<uint32_t>(data_pos);
    int result = copy_with_crc(old_.get(), out, e.packed_size, nullptr);
    if (result == copy_ok && e.comment_len != 0) {
      if (seek_file(old_.get(), e.comment_pos, 0) != 0) {
        result = copy_short_read;
      } else {
        e.comment_pos = static_cast<uint32_t>(tell_file(out));
        result = copy_with_crc(old_.get(), out, e.comment_len, nullptr);
      }
    }
    if (result == copy_interrupted) return status::interruption();
    if (result != copy_ok) return partially_packed();
    if (cmp_date_time(e.mod_date, e.mod_time, newest_date_, newest_time_) > 0) {
      newest_date_ = e.mod_date;
      newest_time_ = e.mod_time;
    }
    e.next_entry_pos = static_cast<uint32_t>(tell_file(out));
    if (status st = rewrite_entry_at(place, e); !st.ok()) return st;
    if (seek_file(out, e.next_entry_pos, 0) != 0) return partially_packed();
    return {};
  }

  // Rewrites the entry and its marker at its new place with breaks
  // deferred: a break meanwhile ends the run once the record is whole.
  status rewrite_entry_at(int64_t place, const dir_entry& e) {
    if (break_pending()) return status::interruption();
    stream out = new_.get();
    bool ok = seek_file(out, place, 0) == 0 && write_dir_entry(e, out) == 0 &&
              write_block(out, fmt::data_marker, sizeof fmt::data_marker) == sizeof fmt::data_marker;
    if (!ok) return status::failure("Write to temporary packed archive %s failed.\n", temp_name_.c_str());
    if (break_pending()) return status::reported_failure();
    return {};
  }

  status partially_packed() {
    prterror('F', "I/O error or disk full.\n");
    std::printf("Partially packed archive left in %s.\n", temp_name_.c_str());
    return status::reported_failure();
  }

  // at: the position of the entry that could not be read; the rest of the
  // archive counts from there.
  status damaged_entry(int64_t at) {
    prterror('F', "%s", invalid_entry_text);
    if (header_failed_) {
      new_.close_stream();
      fs_.delete_file(temp_name_.c_str());
    } else {
      // The chain of what was packed ends here.
      if (status st = write_end_entry(new_.get()); !st.ok()) return st;
      new_.close_stream();
      std::printf("Partially packed archive left in %s.\n", temp_name_.c_str());
      int64_t size = stream_size(old_.get());
      if (at >= 0 && size >= 0) {
        std::printf("The rest of the archive (%lu bytes) cannot be processed.\n",
                    static_cast<unsigned long>(size > at ? size - at : 0));
      }
    }
    return status::reported_failure();
  }

  // The packed file takes the archive's name, the old one the backup's.
  status put_in_place() {
    const char* archive = archive_.c_str();
    const char* temp = temp_name_.c_str();
    if (moved_ == 0) {
      fs_.delete_file(temp);
      prterror('m', "No files moved.\n");
      return {};
    }
    fs_.delete_file(backup_.c_str());
    const bool here = options_.to_current_dir;
    bool renamed;
    if (!here && (options_.erase_old || fs_.link_file(backup_.c_str(), archive) == 0)) {
      // The packed file takes the archive's name in one step, so no moment
      // passes with neither the old nor the new archive under that name.
      renamed = fs_.replace_file(archive, temp) == 0;
    } else {
      if (options_.erase_old) {
        fs_.delete_file(archive);
      } else {
        fs_.rename_file(backup_.c_str(), archive);
      }
      renamed = fs_.rename_file(here ? name_part(archive) : archive, temp) == 0;
    }
    if (renamed) return {};
    prterror('w', "Renaming error.  Packed archive is now in %s.\n", temp);
    return status::reported_failure();
  }

  file_system& fs_;
  const pack_options options_;
  const std::string archive_;
  const std::string backup_;
  std::string temp_name_;
  file old_;
  file new_;
  archive_header old_header_{};
  bool header_failed_ = false;
  unsigned moved_ = 0;
  uint16_t newest_date_ = 0;
  uint16_t newest_time_ = 0;
};

}  // namespace

status pack_archive(file_system& fs, const char* archive, const pack_options& options) {
  return packer(fs, archive, options).run();
}
