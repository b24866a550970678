// Archive access: header checks that stop a run, entry reads and writes with
// their fatal checks.

#include "archive/entry_io.h"

#include <cstdio>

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
