// Archive access: header checks that stop a run, entry reads and writes with
// their fatal checks, and the names of an entry.

#include "archive/access.h"

#include <cstdio>

#include <cstring>

#include "archive/format.h"
#include "core/report.h"
#include "host/console.h"

int check_archive_header(archive_header& h, stream s, bool accept_short) {
  // The result of the read is not tested: the checks apply to whatever came.
  read_archive_header(h, s);
  if (h.first_entry_pos + h.first_entry_check != 0)
    prterror('f', "Archive header failed consistency check.\n");
  if (needs_newer_version(h))
    prterror('f', "Qob %d.%d or later is needed to fully manipulate this archive.\n",
             h.archive_major, h.archive_minor);
  if (!accept_short && h.header_type == 0)
    prterror('f', "Old format archive -- please pack first with P command.\n");
  // Only a real archive header is brought up to 2.0: a file that merely
  // passes the position check (an empty one, say) is left as it was, and the
  // walk then refuses it.
  if ((h.archive_major != 2 || h.archive_minor != 0) && h.header_tag == fmt::tag) {
    h.archive_major = 2;
    h.archive_minor = 0;
    seek_file(s, 0, 0);
    write_archive_header(h, s);
  }
  return seek_file(s, h.first_entry_pos, 0);
}

bool needs_newer_version(const archive_header& h) {
  return h.archive_major > 2 || (h.archive_major == 2 && h.archive_minor > 0);
}

int read_entry_checked(dir_entry& e, stream s, bool fatal) {
  if (read_dir_entry(e, s) == 0 && e.entry_tag == fmt::tag) return 0;
  if (fatal) prterror('f', "Directory entry in archive is invalid.\n");
  return -1;
}

namespace {

// Writes e with breaks held off, so a break never leaves half an entry in
// the archive.  A break that was already pending is acted on first, as it
// would have been at the previous write.
void write_entry_unbroken(const dir_entry& e, stream s) {
  break_check();
  break_action kept = set_break_action(break_action_ignore);
  int result = write_dir_entry(e, s);
  // Streams are buffered: flushing here makes a full disk show at the record
  // it cut short, never later as a damaged entry.
  if (result == 0 && s != null_output && std::fflush(s) != 0) result = -1;
  set_break_action(kept);
  if (result != 0) prterror('f', "I/O error or disk full.\n");
}

}  // namespace

void write_entry_checked(const dir_entry& e, stream s) { write_entry_unbroken(e, s); }

void write_end_entry(stream s) { write_entry_unbroken(end_of_chain_entry(), s); }

const char* entry_name(const dir_entry& e) {
  if (e.long_name_len > 0 && e.host_system <= 2) return e.long_name;
  return e.short_name;
}

namespace {

// A directory name and a long name of 255 characters each, the separator and
// the NUL: the longest path an entry can name, so nothing is ever cut.
char full_path_buffer[2 * (fmt::name_size - 1) + 2];

// The text of a fixed name array, never reading past it.
std::size_t bounded_length(const char* text, std::size_t size) { return strnlen(text, size - 1); }

}  // namespace

const char* entry_full_path(const dir_entry& e) {
  const char* dir = e.dir_name_len > 0 ? e.dir_name : "";
  const char* name = e.long_name_len > 0 ? e.long_name : e.short_name;
  std::size_t dir_len = e.dir_name_len > 0 ? bounded_length(dir, sizeof e.dir_name) : 0;
  std::size_t name_len = e.long_name_len > 0 ? bounded_length(name, sizeof e.long_name)
                                             : bounded_length(name, sizeof e.short_name);
  char* out = full_path_buffer;
  std::memcpy(out, dir, dir_len);
  out += dir_len;
  if (dir_len > 0 && dir[dir_len - 1] != '/') *out++ = '/';
  std::memcpy(out, name, name_len);
  out[name_len] = '\0';
  return full_path_buffer;
}

char* join_dir_name(char* out, const char* dir, const char* name) {
  std::size_t dir_len = std::strlen(dir);
  std::memcpy(out, dir, dir_len);
  char* p = out + dir_len;
  if (dir_len > 0 && dir[dir_len - 1] != '/') *p++ = '/';
  std::strcpy(p, name);
  return out;
}
