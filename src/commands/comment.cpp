// The c command: changes the comments of the entries the patterns select,
// or the archive's own.  Comments are shown and entered as
// archive/comment_text.h does.

#include "commands/comment.h"

#include <cstdio>
#include <cstring>

#include "archive/chain_walk.h"
#include "archive/comment_text.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "core/ascii.h"
#include "core/report.h"
#include "host/console.h"
#include "host/file_times.h"
#include "host/files.h"
#include "names/select.h"
#include "names/shown_name.h"

namespace {

const char io_error[] = "I/O error or disk full.\n";

}  // namespace

void run_comment(const char* archive, const char* command, std::span<char* const> patterns) {
  bool archive_form = false;
  for (const char* p = command + (command[0] ? 1 : 0); *p; ++p) {
    if (*p != 'A') prterror('f', "Option %c is invalid.\n", *p);
    archive_form = true;
  }
  stream s = open_locked(archive, "r+b");
  if (!s) prterror('f', "Could not open %s.\n", display_name(archive).c_str());
  const file_stamp kept_time = get_file_stamp(s);

  archive_header h{};
  check_archive_header(h, s, !archive_form);
  if (archive_form) {
    enter_archive_comment(h, s, archive);
    set_file_stamp(s, kept_time);
    close_file(s);
    return;
  }

  int matched = 0;
  chain_walk chain(s, h.first_entry_pos);
  dir_entry e;
  while (chain.next_checked(e) == walk_step::entry && !input_ended()) {
    char name[2 * fmt::name_size + 8];
    std::snprintf(name, sizeof name, "%s", entry_full_path(e));
    add_version_suffix(name, e);
    if (e.deleted_flag || !needed(name, generation_marks_of(e, h), patterns)) continue;
    ++matched;
    show_entry_comment(e, s, true, name);
    enter_entry_comment(e, s, name);
    if (seek_file(s, chain.pos(), 0) != 0) prterror('f', io_error);
    write_entry_checked(e, s);
  }
  set_file_stamp(s, kept_time);
  close_file(s);
  if (matched == 0) {
    std::printf("Qob:  %s", "No files matched.\n");
    end_run(1);  // the names given selected nothing to comment
  }
}
