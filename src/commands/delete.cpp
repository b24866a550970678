// D, U and g: changes stored entries in place.  Nothing is removed from the
// file; a deleted entry keeps its place until the archive is packed.  Each
// rewrite writes only the bytes of the entry that change and goes out whole
// whatever a break does meanwhile, so the chain stays valid whatever happens
// between rewrites.

#include "commands/delete.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "archive/archive_pack.h"
#include "archive/chain_walk.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "archive/records.h"
#include "core/modifier_letters.h"
#include "core/numbers.h"
#include "core/report.h"
#include "host/console.h"
#include "host/file_times.h"
#include "names/select.h"
#include "names/shown_name.h"

namespace {

// What g does (the action field).
enum gen_action : int { no_action, set_limit, set_count, generations_on, generations_off };

struct del_options {
  int first_only = 0;     // "1"
  int pack_after = 0;     // "P"
  int archive = 0;        // g: "A"
  int deleted_level = 0;  // g: each "d" counts one
  int action = no_action;
  bool relative = false;
  uint32_t value = 0;  // relative values are added modulo 2^32 (negated for "-")
};

using letter = modifier_letter<del_options>;

constexpr letter mark_table[] = {
    {'1', letter_effect::set, &del_options::first_only},
    {'P', letter_effect::set, &del_options::pack_after},
    {'q', letter_effect::quiet},
};

// The letters of g before its value part.
constexpr letter gen_table[] = {
    {'A', letter_effect::set, &del_options::archive},
    {'q', letter_effect::quiet},
    {'d', letter_effect::add, &del_options::deleted_level},
    {'l', letter_effect::set, &del_options::action, set_limit},
    {'c', letter_effect::set, &del_options::action, set_count},
};

[[noreturn]] void garbled() { fatal("Command is garbled.\n"); }

uint32_t number_or_fatal(const char* text) {
  std::optional<uint32_t> value = parse_number(text);
  if (!value) fatal("Invalid number %s\n", text);
  return *value;
}

// g's letters, then "=value", "+value" or "-value"; a bare "+" or "-" with
// no action before it switches generations on or off.
del_options parse_gen_command(const char* command) {
  del_options o;
  const char* p = read_modifier_letters<del_options>(command + 1, gen_table, o);
  switch (*p) {
    case '=':
      o.value = number_or_fatal(p + 1);
      if (o.action == set_count && o.value == 0) fatal("Generation count must be nonzero.\n");
      break;
    case '+':
    case '-':
      if (o.action == no_action) {
        if (p[1] != '\0') garbled();
        o.action = *p == '+' ? generations_on : generations_off;
        return o;
      }
      o.relative = true;
      o.value = number_or_fatal(p + 1);
      if (*p == '-') o.value = 0u - o.value;
      break;
    default:  // the end of the string without a value part, too
      garbled();
  }
  if (o.action == no_action) garbled();
  return o;
}

del_options parse_mark_command(const char* command) {
  del_options o;
  if (const char* stop = read_modifier_letters<del_options>(command + 1, mark_table, o); *stop) {
    fatal("Option %c is invalid.\n", *stop);
  }
  return o;
}

uint16_t adjusted_limit(uint16_t flags, const del_options& o) {
  uint32_t limit = o.relative ? (flags & fmt::gen_limit_mask) + o.value : o.value;
  return static_cast<uint16_t>(limit & fmt::gen_limit_mask);
}

bool eligible(const dir_entry& e, int mode, const del_options& o) {
  switch (mode) {
    case 1:
      return e.deleted_flag != 1;
    case 0:
      return e.deleted_flag != 0;
    default:
      return o.deleted_level == 0 ? e.deleted_flag == 0
                                  : o.deleted_level == 1 || e.deleted_flag != 0;
  }
}

class delete_run {
 public:
  delete_run(file_system& fs, const char* archive, int mode, const del_options& o,
             std::span<char* const> patterns)
      : fs_(fs), archive_(archive), mode_(mode), o_(o), patterns_(patterns) {}

  void run() {
    open_archive();
    if (o_.archive) {
      change_archive_settings();
      return;
    }
    change_entries();
    if (matched_ == 0) {
      put_text("Qob:  No files matched.\n");
    } else if (newest_date_ != 0 || newest_time_ != 0) {
      // With no live entry left there is no date to give; the file keeps the
      // time of this change.
      set_file_time(archive_file_.get(), newest_date_, newest_time_);
    }
    archive_file_.close_stream();

    if (deleted_ > 0 && o_.pack_after) {
      prterror('M', "-----\nPacking...");
      if (status st = pack_archive(fs_, archive_, {.replace_backup = true}); !st.ok()) end_run(st);
      prterror('M', "done\n");
    }
    // D and U given names that select nothing did nothing they were asked;
    // g keeps its status.
    if (matched_ == 0 && mode_ != 2) end_run(1);
  }

 private:
  void open_archive() {
    archive_file_ = fs_.open_locked(archive_, "r+b");
    if (!archive_file_) {
      if (errno == EINTR) end_run(break_status);
      fatal("Could not open %s.\n", display_name(archive_).c_str());
    }
    read_archive_header(h_, archive_file_.get());
    if (h_.first_entry_pos + h_.first_entry_check != 0) {
      fatal("Archive header failed consistency check.\n");
    }
    if (needs_newer_version(h_)) {
      fatal("Qob %d.%d or later is needed to fully manipulate this archive.\n", h_.archive_major,
            h_.archive_minor);
    }
  }

  // The archive header's generation switch and limit.
  void change_archive_settings() {
    stream s = archive_file_.get();
    const file_stamp kept_time = get_file_stamp(s);
    if (h_.header_type == 0) fatal("Old format archive -- please pack first with P command.\n");
    switch (o_.action) {
      case set_limit: {
        uint16_t limit = adjusted_limit(h_.gen_settings, o_);
        h_.gen_settings = static_cast<uint16_t>((h_.gen_settings & 0xFFF0) | limit);
        prterror('M', "Archive generation limit is now %u\n", limit);
        break;
      }
      case generations_on:
        h_.gen_settings |= fmt::gen_enabled_flag;
        prterror('M', "Archive generations on\n");
        break;
      case generations_off:
        h_.gen_settings &= static_cast<uint16_t>(~fmt::gen_enabled_flag);
        prterror('M', "Archive generations off\n");
        break;
      default:
        garbled();
    }
    if (break_pending()) end_run(break_status);
    if (seek_file(s, 0, 0) != 0 || write_archive_header(h_, s) != 0) {
      fatal("Could not write to archive\n");
    }
    set_file_stamp(s, kept_time);
    archive_file_.close_stream();
  }

  void change_entries() {
    bool stopped = false;
    chain_walk walk(archive_file_.get(), h_.first_entry_pos);
    dir_entry e;
    for (;;) {
      if (break_pending()) end_run(break_status);
      walk_step step = walk.next(e);
      if (step == walk_step::invalid) fatal("%s", invalid_entry_text);
      if (step != walk_step::entry) return;
      std::string name = selection_name(e, h_);
      if (!stopped && eligible(e, mode_, o_) &&
          needed(name.c_str(), generation_marks_of(e, h_), patterns_)) {
        prterror('m', "%-14s -- ", display_name(name.c_str()).c_str());
        ++matched_;
        const std::string done = change(e);
        rewrite(walk.pos(), e);
        prterror('M', "%s", done.c_str());
        if (o_.first_only) stopped = true;
      }
      if (e.deleted_flag == 0 &&
          cmp_date_time(e.mod_date, e.mod_time, newest_date_, newest_time_) > 0) {
        newest_date_ = e.mod_date;
        newest_time_ = e.mod_time;
      }
    }
  }

  // Changes the selected entry as the command says; what to report.
  std::string change(dir_entry& e) {
    if (mode_ != 2) {
      e.deleted_flag = static_cast<uint8_t>(mode_);
      if (mode_ == 1) ++deleted_;
      return mode_ == 1 ? "deleted\n" : "undeleted\n";
    }
    if (!(e.gen_flags & fmt::gen_enabled_flag)) return "no generations\n";
    unsigned value;
    if (o_.action == set_limit) {
      value = adjusted_limit(e.gen_flags, o_);
      e.gen_flags = static_cast<uint16_t>((e.gen_flags & 0xFFF0) | value);
    } else {
      e.gen_number = static_cast<uint16_t>(o_.relative ? e.gen_number + o_.value : o_.value);
      value = e.gen_number;
    }
    return "adjusted to " + std::to_string(value) + "\n";
  }

  void rewrite(uint32_t pos, const dir_entry& e) {
    status written = rewrite_entry(archive_file_.get(), pos, e);
    // The record went out whole: a break that came meanwhile is let go.
    clear_break();
    if (written.interrupted()) end_run(break_status);
    if (!written.ok()) fatal("Could not write to archive\n");
  }

  file_system& fs_;
  const char* archive_;
  const int mode_;
  const del_options o_;
  std::span<char* const> patterns_;
  file archive_file_;
  archive_header h_{};
  unsigned matched_ = 0;
  unsigned deleted_ = 0;
  uint16_t newest_date_ = 0;
  uint16_t newest_time_ = 0;
};

}  // namespace

void run_delete(file_system& fs, const char* archive, const char* command, int mode,
                std::span<char* const> patterns) {
  del_options o = mode == 2 ? parse_gen_command(command) : parse_mark_command(command);
  if (mode == 2 && !o.archive && (o.action == generations_on || o.action == generations_off)) {
    garbled();  // entries have no generation switch of their own
  }
  delete_run(fs, archive, mode, o, patterns).run();
}
