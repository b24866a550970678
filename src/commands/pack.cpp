// The P command: its modifier letters, then the packing of
// archive/archive_pack.h.

#include "commands/pack.h"

#include "archive/archive_pack.h"
#include "core/report.h"
#include "core/settings.h"

void run_pack(const char* archive, const char* command) {
  pack_options options;
  int p_count = 0;
  for (const char* c = command; *c; ++c) {
    switch (*c) {
      case 'P':
        ++p_count;
        break;
      case 'E':
        options.erase_old = true;
        break;
      case '.':
        options.to_current_dir = true;
        break;
      case 'q':
        ++quiet_level;
        break;
      default:
        prterror('f', "Option %c is invalid.\n", *c);
    }
  }
  // One "P" refuses to replace a backup left by an earlier pack.
  options.replace_backup = p_count != 1;
  pack_archive(archive, options);
}
