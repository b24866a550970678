// D, U and g: changes stored entries in place.  Nothing is removed from the
// file; a deleted entry keeps its place until the archive is packed.  Each
// rewrite replaces one whole entry with breaks ignored, so the chain stays
// valid whatever happens between rewrites.

#include "commands/delete.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_pack.h"
#include "archive/chain_walk.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "archive/records.h"
#include "core/numbers.h"
#include "core/report.h"
#include "core/settings.h"
#include "host/console.h"
#include "host/file_times.h"
#include "host/files.h"
#include "names/select.h"
#include "names/shown_name.h"

namespace {

enum class gen_action { none, limit, count, on, off };

struct del_options {
  bool first_only = false;  // "1"
  bool pack_after = false;  // "P"
  bool archive = false;     // g: "A"
  int deleted_level = 0;    // g: each "d" counts one
  gen_action action = gen_action::none;
  bool relative = false;
  uint32_t value = 0;  // relative values are added modulo 2^32 (negated for "-")
};

[[noreturn]] void garbled() {
  prterror('f', "Command is garbled.\n");
  std::abort();  // not reached: fatal messages end the run
}

del_options parse_gen_command(const char* command) {
  del_options o;
  for (const char* p = command + 1;; ++p) {
    switch (*p) {
      case 'A':
        o.archive = true;
        continue;
      case 'q':
        ++quiet_level;
        continue;
      case 'd':
        ++o.deleted_level;
        continue;
      case 'l':
        o.action = gen_action::limit;
        continue;
      case 'c':
        o.action = gen_action::count;
        continue;
      case '=':
        o.value = parse_number(p + 1);
        if (o.action == gen_action::count && o.value == 0) {
          prterror('f', "Generation count must be nonzero.\n");
        }
        break;
      case '+':
      case '-':
        if (o.action == gen_action::none) {
          if (p[1] != '\0') garbled();
          o.action = *p == '+' ? gen_action::on : gen_action::off;
          return o;
        }
        o.relative = true;
        o.value = parse_number(p + 1);
        if (*p == '-') o.value = 0u - o.value;
        break;
      default:  // the end of the string without a value part, too
        garbled();
    }
    break;
  }
  if (o.action == gen_action::none) garbled();
  return o;
}

del_options parse_mark_command(const char* command) {
  del_options o;
  for (const char* p = command + 1; *p; ++p) {
    switch (*p) {
      case '1':
        o.first_only = true;
        break;
      case 'P':
        o.pack_after = true;
        break;
      case 'q':
        ++quiet_level;
        break;
      default:
        prterror('f', "Option %c is invalid.\n", *p);
    }
  }
  return o;
}

uint16_t adjusted_limit(uint16_t flags, const del_options& o) {
  uint32_t limit = o.relative ? (flags & fmt::gen_limit_mask) + o.value : o.value;
  return static_cast<uint16_t>(limit & fmt::gen_limit_mask);
}

// The archive header's generation switch and limit.
void change_archive_settings(stream s, archive_header& h, const del_options& o) {
  const file_stamp kept_time = get_file_stamp(s);
  if (h.header_type == 0) {
    prterror('f', "Old format archive -- please pack first with P command.\n");
  }
  switch (o.action) {
    case gen_action::limit: {
      uint16_t limit = adjusted_limit(h.gen_settings, o);
      h.gen_settings = static_cast<uint16_t>((h.gen_settings & 0xFFF0) | limit);
      prterror('M', "Archive generation limit is now %u\n", limit);
      break;
    }
    case gen_action::on:
      h.gen_settings |= fmt::gen_enabled_flag;
      prterror('M', "Archive generations on\n");
      break;
    case gen_action::off:
      h.gen_settings &= static_cast<uint16_t>(~fmt::gen_enabled_flag);
      prterror('M', "Archive generations off\n");
      break;
    default:
      garbled();
  }
  if (seek_file(s, 0, 0) != 0 || write_archive_header(h, s) != 0) {
    prterror('f', "Could not write to archive\n");
  }
  set_file_stamp(s, kept_time);
  close_file(s);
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

void rewrite_entry(stream s, uint32_t pos, const dir_entry& e) {
  break_action previous = set_break_action(break_action_ignore);
  bool ok = seek_file(s, pos, 0) == 0 && write_dir_entry(e, s) == 0;
  set_break_action(previous);
  if (!ok) prterror('f', "Could not write to archive\n");
}

}  // namespace

void run_delete(const char* archive, const char* command, int mode, std::span<char* const> patterns) {
  del_options o = mode == 2 ? parse_gen_command(command) : parse_mark_command(command);
  if (mode == 2 && !o.archive && (o.action == gen_action::on || o.action == gen_action::off)) {
    garbled();  // entries have no generation switch of their own
  }

  stream s = open_locked(archive, "r+b");
  if (!s) prterror('f', "Could not open %s.\n", display_name(archive).c_str());
  archive_header h;
  read_archive_header(h, s);
  if (h.first_entry_pos + h.first_entry_check != 0) {
    prterror('f', "Archive header failed consistency check.\n");
  }
  if (needs_newer_version(h)) {
    prterror('f', "Qob %d.%d or later is needed to fully manipulate this archive.\n",
             h.archive_major, h.archive_minor);
  }
  if (o.archive) {
    change_archive_settings(s, h, o);
    return;
  }

  unsigned matched = 0, deleted = 0;
  uint16_t newest_date = 0, newest_time = 0;
  bool stopped = false;
  chain_walk walk(s, h.first_entry_pos);
  dir_entry e;
  while (walk.next_checked(e) == walk_step::entry) {
    std::string name = selection_name(e, h);
    if (!stopped && eligible(e, mode, o) && needed(name.c_str(), generation_marks_of(e, h), patterns)) {
      prterror('m', "%-14s -- ", display_name(name.c_str()).c_str());
      ++matched;
      const char* done = nullptr;
      char shown[32];
      if (mode != 2) {
        e.deleted_flag = static_cast<uint8_t>(mode);
        if (mode == 1) ++deleted;
        done = mode == 1 ? "deleted\n" : "undeleted\n";
      } else if (!(e.gen_flags & fmt::gen_enabled_flag)) {
        done = "no generations\n";
      } else {
        unsigned value;
        if (o.action == gen_action::limit) {
          value = adjusted_limit(e.gen_flags, o);
          e.gen_flags = static_cast<uint16_t>((e.gen_flags & 0xFFF0) | value);
        } else {
          e.gen_number = static_cast<uint16_t>(o.relative ? e.gen_number + o.value : o.value);
          value = e.gen_number;
        }
        std::snprintf(shown, sizeof shown, "adjusted to %u\n", value);
        done = shown;
      }
      rewrite_entry(s, walk.pos(), e);
      prterror('M', "%s", done);
      if (o.first_only) stopped = true;
    }
    if (e.deleted_flag == 0 &&
        cmp_date_time(e.mod_date, e.mod_time, newest_date, newest_time) > 0) {
      newest_date = e.mod_date;
      newest_time = e.mod_time;
    }
  }

  if (matched == 0) {
    put_text("Qob:  No files matched.\n");
  } else if (newest_date != 0 || newest_time != 0) {
    // With no live entry left there is no date to give; the file keeps the
    // time of this change.
    set_file_time(s, newest_date, newest_time);
  }
  close_file(s);

  if (deleted > 0 && o.pack_after) {
    prterror('M', "-----\nPacking...");
    pack_archive(archive, {.replace_backup = true});
    prterror('M', "done\n");
  }
  // D and U given names that select nothing did nothing they were asked;
  // g keeps its status.
  if (matched == 0 && mode != 2) end_run(1);
}
