// The c command: changes the comments of the entries the patterns select,
// or the archive's own.  Comments are shown and entered as
// archive/comment_text.h does; each entry whose comment changed is
// rewritten in place, whole whatever a break does meanwhile.

#include "commands/comment.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "archive/chain_walk.h"
#include "archive/comment_text.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "core/modifier_letters.h"
#include "core/report.h"
#include "host/console.h"
#include "host/file_times.h"
#include "names/select.h"
#include "names/shown_name.h"

namespace {

struct comment_letters {
  int archive_form = 0;
};

using letter = modifier_letter<comment_letters>;
constexpr letter comment_table[] = {{'A', letter_effect::set, &comment_letters::archive_form}};

class comment_run {
 public:
  comment_run(file_system& fs, const char* archive, std::span<char* const> patterns)
      : fs_(fs), archive_(archive), patterns_(patterns) {}

  void run(bool archive_form) {
    archive_file_ = fs_.open_locked(archive_, "r+b");
    if (!archive_file_) {
      if (errno == EINTR) end_run(break_status);
      fatal("Could not open %s.\n", display_name(archive_).c_str());
    }
    stream s = archive_file_.get();
    const file_stamp kept_time = get_file_stamp(s);
    archive_header h{};
    if (status st = check_archive_header(h, s, !archive_form); !st.ok()) end_run(st);
    if (archive_form) {
      if (status st = enter_archive_comment(h, s, archive_); !st.ok()) end_run(st);
    } else {
      comment_entries(h);
    }
    set_file_stamp(s, kept_time);
    archive_file_.close_stream();
    if (!archive_form && matched_ == 0) {
      std::printf("Qob:  %s", "No files matched.\n");
      end_run(1);  // the names given selected nothing to comment
    }
  }

 private:
  void comment_entries(const archive_header& h) {
    stream s = archive_file_.get();
    chain_walk chain(s, h.first_entry_pos);
    dir_entry e;
    for (;;) {
      if (break_pending()) end_run(break_status);
      walk_step step = chain.next(e);
      if (step == walk_step::invalid) fatal("%s", invalid_entry_text);
      if (step != walk_step::entry || input_ended()) return;
      std::string name = entry_full_path(e);
      append_version_suffix(name, e);
      if (e.deleted_flag || !needed(name.c_str(), generation_marks_of(e, h), patterns_)) continue;
      ++matched_;
      show_entry_comment(e, s, true, name.c_str());
      if (status st = enter_entry_comment(e, s, name.c_str()); !st.ok()) end_run(st);
      status written = rewrite_entry(s, chain.pos(), e);
      // The record went out whole: a break that came meanwhile is let go.
      clear_break();
      if (!written.ok()) end_run(written);
    }
  }

  file_system& fs_;
  const char* archive_;
  std::span<char* const> patterns_;
  file archive_file_;
  int matched_ = 0;
};

}  // namespace

void run_comment(file_system& fs, const char* archive, const char* command,
                 std::span<char* const> patterns) {
  comment_letters o;
  const char* letters = command + (command[0] ? 1 : 0);
  if (const char* stop = read_modifier_letters<comment_letters>(letters, comment_table, o); *stop) {
    fatal("Option %c is invalid.\n", *stop);
  }
  comment_run(fs, archive, patterns).run(o.archive_form != 0);
}
