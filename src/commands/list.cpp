// The listing commands l, L, v and V.
//
// One pass over each archive of the expanded argument list: every entry the
// modifiers and patterns select is printed, either as a line of sizes, factor,
// date, time, marks and name (the long form) or as a bare name set in 16-wide
// columns (the fast form).  The counts gathered on the way decide the legend
// lines under the totals and, at the end, the exit status: a run that listed
// nothing at all ends with status 1.
//
// The listing only reads.  Damaged input ends the walk of one archive with a
// message and the listing goes on with the next; a chain that loops back is
// stopped by the walker exactly like an unreadable entry.  An archive that
// could not be listed whole (not found, not opened, not an archive, or a
// walk that ended on an unreadable entry) makes the run end with status 1,
// after everything that could be listed has been.
//
// The totals are 64-bit: a listing of many large files never wraps, and a
// number wider than its column widens the column.

#include "commands/list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/chain_walk.h"
#include "archive/comment_text.h"
#include "archive/entry_io.h"
#include "archive/entry_names.h"
#include "archive/format.h"
#include "archive/records.h"
#include "archive/start_position.h"
#include "core/modifier_letters.h"
#include "core/report.h"
#include "core/settings.h"
#include "host/console.h"
#include "names/file_list.h"
#include "names/path_text.h"
#include "names/select.h"
#include "names/shown_name.h"
#include "names/wildcard.h"

namespace {

const char rule[] = "--------  --- --------  --------- --------\n";
const char month_names[] = "000JanFebMarAprMayJunJulAugSepOctNovDec";

// The makelist table: 397 names and the null entry.
constexpr int archive_list_limit = 398;

struct options {
  int keep_suffix = 1;
  int fast = 0;
  int one_column = 0;
  int full_path = 0;
  int archive_comment = 0;
  int entry_comments = 0;
  int crc = 0;
  int archive_names = 0;
  int generations = 0;
  int multi = 0;
  int deleted_mode = 0;
  start_position start;
  bool show_headers = false;
};

using letter = modifier_letter<options>;
constexpr letter list_table[] = {
    {'l', letter_effect::none},
    {'L', letter_effect::set, &options::multi},
    {'v', letter_effect::add, &options::archive_comment},
    {'A', letter_effect::add, &options::archive_comment},
    {'V', letter_effect::add, &options::archive_comment},
    {'V', letter_effect::add, &options::entry_comments},
    {'c', letter_effect::add, &options::entry_comments},
    {'C', letter_effect::add, &options::crc},
    {'a', letter_effect::add, &options::archive_names},
    {'d', letter_effect::add, &options::deleted_mode},
    {'f', letter_effect::add, &options::fast},
    {'1', letter_effect::add, &options::one_column},
    {'/', letter_effect::add, &options::full_path},
    {'g', letter_effect::add, &options::generations},
    {'+', letter_effect::set, &options::keep_suffix, 1},
    {'-', letter_effect::set, &options::keep_suffix, 0},
    {'q', letter_effect::quiet},
    {'@', letter_effect::rest},
};

// What one archive's walk has seen; reset for each archive.
struct archive_state {
  int corrupt_seen = 0;
  int version_seen = 0;
  int comment_seen = 0;
  int deleted_seen = 0;
  int deleted_count = 0;
  int walked = 0;
  bool first_in_archive = true;
};

// Everything that runs across archives.
struct run_state {
  int listed_count = 0;  // wide enough that a long run never wraps back to "nothing listed"
  uint64_t total_orig = 0;
  uint64_t total_packed = 0;
  bool incomplete = false;  // an archive named could not be listed whole
  int column = 0;
  bool need_newline = false;
  bool first_output = true;
  bool shift_pending = true;  // the "@pos,offset" shift is fixed by the run's first entry
  int name_width = 0;         // of the archive-name column under "a"
};

// A letter the table does not hold is a warning, and reading goes on.
options read_modifiers(const char* command) {
  options o;
  for (const char* p = command;;) {
    p = read_modifier_letters<options>(p, list_table, o);
    if (*p == '\0') break;
    if (*p == '@') {
      if (status st = read_start_position(p + 1, o.start); !st.ok()) end_run(st);
      break;  // the rest was the position
    }
    prterror('w', "Ignoring option %c.\n", *p++);
  }
  if (o.fast && o.archive_names) {
    o.archive_names = 0;
    prterror('w', "Ignoring option %c.\n", 'a');
  }
  o.show_headers = quiet_level == 0;
  return o;
}

void print_files_line(uint64_t orig, uint64_t packed, int count) {
  std::printf("%8llu %3u%% %8llu  %4d file", static_cast<unsigned long long>(orig),
              static_cast<unsigned>(compression_factor(orig, packed)),
              static_cast<unsigned long long>(packed), count);
  std::fputs(count > 1 ? "s\n" : "\n", stdout);
}

class lister {
 public:
  lister(file_system& fs, const options& o, std::span<char* const> patterns)
      : fs_(fs), o_(o), patterns_(patterns) {}

  void set_name_width(int width) { run_.name_width = width; }
  // Archive arguments that named no file.
  void missed_arguments(int count) {
    if (count != 0) run_.incomplete = true;
  }

  void list_archive(const char* archive);
  // The closing totals, and the exit status when nothing was listed.
  void finish();

 private:
  void walk(stream s, const char* archive, const archive_header& h);
  void print_long(const dir_entry& e, const char* archive, const char* name, bool show_version);
  void print_fast(const dir_entry& e, const archive_header& h, std::string& name);
  void summarise(const archive_header& h);

  file_system& fs_;
  options o_;  // start.offset changes once, at the run's first entry
  std::span<char* const> patterns_;
  run_state run_;
  archive_state a_;
};

void lister::list_archive(const char* archive) {
  a_ = archive_state{};
  if (o_.show_headers) run_.column = 0;

  file f = fs_.open_locked(archive, "rb");
  if (!f) {
    if (errno == EINTR) end_run(break_status);
    prterror('e', "Could not open %s.\n", display_name(archive).c_str());
    run_.incomplete = true;
    return;
  }
  stream s = f.get();
  if (!o_.archive_names && o_.show_headers) {
    std::printf("\nArchive %s:\n", display_name(archive).c_str());
  }

  archive_header h{};
  if (o_.start.pos != 0) {
    report_start_position(o_.start);
  } else {
    if (read_archive_header(h, s) != 0 || h.header_tag != fmt::tag) {
      prterror('e', "Archive %s:  %s", display_name(archive).c_str(),
               "Invalid or corrupted archive.\n");
      run_.incomplete = true;
      return;
    }
    if (o_.archive_comment && o_.show_headers) show_archive_comment(h, s, false);
    if (seek_file(s, h.first_entry_pos, 0) != 0) {
      prterror('e', "Archive %s:  %s", display_name(archive).c_str(), invalid_entry_text);
      run_.incomplete = true;
      return;
    }
    if (!o_.archive_names && needs_newer_version(h)) {
      prterror('M', "Qob %d.%d or later is needed to fully manipulate this archive.\n",
               h.archive_major, h.archive_minor);
    }
  }
  if (!o_.archive_names) {
    run_.listed_count = 0;
    run_.total_orig = 0;
    run_.total_packed = 0;
    a_.deleted_count = 0;
  }
  walk(s, archive, h);
  summarise(h);
}

void lister::walk(stream s, const char* archive, const archive_header& h) {
  uint32_t first = o_.start.pos != 0 ? static_cast<uint32_t>(o_.start.pos) : h.first_entry_pos;
  chain_walk chain(s, first);
  dir_entry e;
  for (;;) {
    if (break_pending()) end_run(break_status);
    walk_step step = chain.next(e);
    if (step == walk_step::invalid) {
      prterror('F', "Archive %s:  %s", display_name(archive).c_str(), invalid_entry_text);
      run_.incomplete = true;
      return;
    }
    if (step == walk_step::end) return;
    ++a_.walked;

    // Positions are 32-bit and move modulo 2^32, as stored positions do.
    int32_t& shift = o_.start.offset;
    if (shift != 0 && run_.shift_pending) {
      shift = static_cast<int32_t>(static_cast<uint32_t>(shift) - e.data_pos);
      run_.shift_pending = false;
    }
    if (shift != 0) {
      e.next_entry_pos += static_cast<uint32_t>(shift);
      if (e.comment_pos != 0) e.comment_pos += static_cast<uint32_t>(shift);
      chain.redirect(e.next_entry_pos);
    }
    if (e.deleted_flag) ++a_.deleted_count;

    std::string name = selection_name(e, h);
    bool selected = passes_deleted_filter(e.deleted_flag != 0, o_.deleted_mode);
    if (selected && !o_.multi) selected = needed(name.c_str(), generation_marks_of(e, h), patterns_);
    if (!selected) continue;

    if (!o_.keep_suffix) {
      size_t semi = name.rfind(';');
      if (semi != std::string::npos) name.resize(semi);
    }
    ++run_.listed_count;
    bool show_version = e.method > fmt::method_lzh;
    if (show_version) ++a_.version_seen;
    if (o_.fast) {
      print_fast(e, h, name);
    } else {
      print_long(e, archive, name.c_str(), show_version);
    }
    a_.first_in_archive = false;
    if (o_.entry_comments && !o_.fast) show_entry_comment(e, s, false, name.c_str());
  }
}

void lister::print_long(const dir_entry& e, const char* archive, const char* name,
                        bool show_version) {
  if (o_.show_headers && a_.first_in_archive && !o_.archive_names) {
    std::fputs("Length    CF  Size Now  Date      Time\n", stdout);
    std::fputs(rule, stdout);
  }
  int day = e.mod_date & 0x1F;
  int month = (e.mod_date >> 5) & 0x0F;
  int year = (e.mod_date >> 9) & 0x7F;
  int hour = (e.mod_time >> 11) & 0x1F;
  int minute = (e.mod_time >> 5) & 0x3F;
  int second = 2 * (e.mod_time & 0x1F);
  // Months 13 to 15 (a damaged date word) lie outside the table; they keep the
  // column as "???" rather than run off its end.
  const char* month_name = month <= 12 ? month_names + 3 * month : "???";
  int shown_year = (day == 0 || month == 0) ? 0 : (year + 80) % 100;
  std::printf(
      "%8lu %3u%% %8lu  %2d %-.3s %02d %02d:%02d:%02d", static_cast<unsigned long>(e.orig_size),
      static_cast<unsigned>(compression_factor(e.orig_size, e.packed_size)),
      static_cast<unsigned long>(e.packed_size), day, month_name, shown_year, hour, minute, second);
  run_.total_orig += e.orig_size;
  run_.total_packed += e.packed_size;
  std::fputs(" ", stdout);
  if (o_.crc) std::printf("%04x ", e.data_crc);
  if (o_.generations) {
    if (e.gen_flags & fmt::gen_enabled_flag) {
      std::printf("%2dg ", e.gen_flags & fmt::gen_limit_mask);
    } else {
      std::fputs("--g ", stdout);
    }
  }
  if (e.comment_len) {
    std::fputs("C", stdout);
    ++a_.comment_seen;
  } else {
    std::fputs(" ", stdout);
  }
  if (e.deleted_flag) {
    std::fputs("D", stdout);
    ++a_.deleted_seen;
  } else {
    std::fputs(" ", stdout);
  }
  if (o_.deleted_mode) std::fputs(" ", stdout);
  if (o_.archive_names) std::printf("%-*s ", run_.name_width, display_name(archive).c_str());
  std::fputs(display_name(name).c_str(), stdout);
  if (e.entry_crc != 0) {
    std::fputs("*", stdout);
    ++a_.corrupt_seen;
  }
  if (show_version) std::printf(" (V%d.%d)", e.need_major, e.need_minor);
  std::fputs("\n", stdout);
}

void lister::print_fast(const dir_entry& e, const archive_header& h, std::string& name) {
  if (!o_.full_path) {
    name = e.long_name_len ? e.long_name : e.short_name;
    if (o_.keep_suffix && (h.gen_settings & fmt::gen_enabled_flag)) append_version_suffix(name, e);
  }
  int len = static_cast<int>(name.size());
  if (!o_.one_column && run_.column != 0 && len > 78 - run_.column) {
    run_.need_newline = true;
    run_.column = 0;
  }
  if (run_.need_newline || o_.one_column) {
    bool quiet = quiet_level != 0;
    if ((!quiet && !a_.first_in_archive) || (quiet && !run_.first_output) ||
        (quiet && !a_.first_in_archive)) {
      std::fputs("\n", stdout);
    }
  }
  run_.first_output = false;
  run_.need_newline = false;
  std::fputs(display_name(name.c_str()).c_str(), stdout);
  std::fflush(stdout);

  run_.column += len;
  int next = (run_.column + 15) / 16 * 16;
  if (next - run_.column < 2) next += 16;
  if (next > 78) {
    run_.need_newline = true;
    run_.column = 0;
  } else {
    if (!o_.one_column) std::printf("%*s", next - run_.column, " ");
    run_.column = next;
  }
}

void lister::summarise(const archive_header& h) {
  bool gen_line = o_.generations && h.header_type > 0;
  if (o_.fast && o_.show_headers) {
    if (run_.listed_count) std::fputs(a_.deleted_count || gen_line ? "\n-----\n" : "\n", stdout);
    if (a_.deleted_count) std::printf("%d deleted.\n", a_.deleted_count);
    if (gen_line) {
      std::printf("Generation limit %u", h.gen_settings & fmt::gen_limit_mask);
      std::fputs(h.gen_settings & fmt::gen_enabled_flag ? ".\n" : " (off).\n", stdout);
    }
  }
  if (!o_.show_headers || o_.archive_names) return;
  bool long_form = !o_.fast;
  if (long_form && run_.listed_count) {
    std::fputs(rule, stdout);
    print_files_line(run_.total_orig, run_.total_packed, run_.listed_count);
    if (a_.deleted_count || a_.version_seen || a_.deleted_seen || a_.comment_seen ||
        a_.corrupt_seen || gen_line) {
      std::fputs("------------\n", stdout);
    }
  }
  if (long_form && a_.deleted_count) {
    if (a_.deleted_seen) {
      std::fputs("D: deleted file.\n", stdout);
    } else if (a_.deleted_count == 1) {
      std::fputs("There is 1 deleted file.\n", stdout);
    } else {
      std::printf("There are %d deleted files.\n", a_.deleted_count);
    }
  }
  if (long_form && a_.comment_seen && !o_.entry_comments) {
    std::fputs("C: file has attached comment.\n", stdout);
  }
  if (long_form && a_.version_seen) {
    std::fputs("V: minimum version of Qob needed to extract this file.\n", stdout);
  }
  if (long_form && a_.corrupt_seen) std::fputs("*: directory entry may be corrupted.\n", stdout);
  if (run_.listed_count == 0) std::printf("Qob:  %s", "No files matched.\n");
  if (a_.walked == 0 && o_.start.pos == 0) std::fputs("(The archive is empty.)\n", stdout);
  if (long_form && gen_line) {
    std::printf("Archive generation limit is %u", h.gen_settings & fmt::gen_limit_mask);
    std::fputs(h.gen_settings & fmt::gen_enabled_flag ? ".\n" : " (generations off).\n", stdout);
  }
}

void lister::finish() {
  if (o_.show_headers && o_.archive_names && run_.listed_count) {
    std::fputs(rule, stdout);
    print_files_line(run_.total_orig, run_.total_packed, run_.listed_count);
  } else if (o_.fast && quiet_level != 0) {
    std::fputs("\n", stdout);
  }
  std::fflush(stdout);
  if (run_.listed_count == 0 || run_.incomplete) end_run(1);
}

}  // namespace

void run_list(file_system& fs, std::span<char* const> archives, const char* command,
              std::span<char* const> patterns) {
  options o = read_modifiers(command);
  if (!o.multi) archives = archives.first(1);

  // A bare archive argument names every archive that begins with it.
  std::vector<std::string> names;
  for (const char* a : archives) {
    names.emplace_back(a);
    if (!std::strchr(name_part(a), '.') && !wildcard_match(name_part(a), "?-?")) {
      names.back() += "*.qob";
    }
  }
  std::vector<char*> args;
  for (std::string& n : names) args.push_back(n.data());
  const file_list found = makelist(fs, args, archive_list_limit);

  lister l(fs, o, patterns);
  l.set_name_width(found.longest);
  l.missed_arguments(found.missed);
  for (const std::string& a : found.paths) l.list_archive(a.c_str());
  l.finish();
}
