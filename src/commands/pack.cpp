// The P command: its modifier letters, then the packing of
// archive/archive_pack.h.

#include "commands/pack.h"

#include "archive/archive_pack.h"
#include "core/modifier_letters.h"
#include "core/report.h"

namespace {

struct pack_letters {
  int p_count = 0;  // the command letter included
  int erase_old = 0;
  int to_current_dir = 0;
};

using letter = modifier_letter<pack_letters>;
constexpr letter pack_table[] = {
    {'P', letter_effect::add, &pack_letters::p_count},
    {'E', letter_effect::set, &pack_letters::erase_old},
    {'.', letter_effect::set, &pack_letters::to_current_dir},
    {'q', letter_effect::quiet},
};

}  // namespace

void run_pack(file_system& fs, const char* archive, const char* command) {
  pack_letters o;
  if (const char* stop = read_modifier_letters<pack_letters>(command, pack_table, o); *stop) {
    fatal("Option %c is invalid.\n", *stop);
  }
  // One "P" refuses to replace a backup left by an earlier pack.
  const pack_options options{.replace_backup = o.p_count != 1,
                             .erase_old = o.erase_old != 0,
                             .to_current_dir = o.to_current_dir != 0};
  if (status st = pack_archive(fs, archive, options); !st.ok()) end_run(st);
}
