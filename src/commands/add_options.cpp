#include "commands/add_options.h"

#include <iterator>

#include "core/report.h"
#include "core/settings.h"

namespace {

// The modifier letters and the field each sets; "a", the command letter,
// sets nothing.
struct modifier {
  char letter;
  uint16_t add_options::*field;
  uint16_t value;
};

constexpr modifier modifiers[] = {
    {'a', nullptr, 0},
    {'u', &add_options::update_only, 1},
    {'n', &add_options::new_only, 1},
    {'f', &add_options::store_only, 1},
    {'h', &add_options::high_compression, 1},
    {'M', &add_options::move_files, 1},
    {'c', &add_options::comment_each, 1},
    {'C', &add_options::archive_comment, 1},
    {':', &add_options::keep_dirs, 0},
    {'P', &add_options::pack_after, 1},
    {'I', &add_options::names_from_stdin, 1},
    {'+', &add_options::generations_on, 1},
    {'-', &add_options::generations_on, 0},
    {'z', &add_options::import_single, 1},
};

// Each "q" raises the quiet level; any letter outside the table is fatal.
void take_letter(char c, const modifier* table, size_t count, add_options& o) {
  if (c == 'q') {
    ++quiet_level;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (table[i].letter != c) continue;
    if (table[i].field) o.*table[i].field = table[i].value;
    return;
  }
  prterror('f', "Option %c is invalid.\n", c);
}

}  // namespace

void parse_add_options(const char* command, add_options& o) {
  // T takes no modifier but q.
  const bool time_only = command[0] == 'T';
  if (time_only) {
    o.time_only = 1;
    ++command;
  }
  for (const char* p = command; *p; ++p) {
    take_letter(*p, modifiers, time_only ? 0 : std::size(modifiers), o);
  }
  if (o.store_only && o.high_compression) {
    prterror('f', "\"f\" and \"h\" can't both be used\n");
  }
}
