/*
 * Turns the letters of an add command into add_options fields through a letter table chosen by the
 * command letter, then rejects leftover letters and conflicting choices.
 */
#include "commands/add_options.h"

#include "core/modifier_letters.h"

namespace {

// The modifier letters and the field each sets; "a", the command letter,
// sets nothing.
using letter = modifier_letter<add_options>;
// keep_dirs starts at 1, so ':' needs an explicit 0; '+' and '-' write the same field.
constexpr letter add_table[] = {
    {'a', letter_effect::none},
    {'u', letter_effect::set, &add_options::update_only},
    {'n', letter_effect::set, &add_options::new_only},
    {'f', letter_effect::set, &add_options::store_only},
    {'h', letter_effect::set, &add_options::high_compression},
    {'M', letter_effect::set, &add_options::move_files},
    {'c', letter_effect::set, &add_options::comment_each},
    {'C', letter_effect::set, &add_options::archive_comment},
    {':', letter_effect::set, &add_options::keep_dirs, 0},
    {'P', letter_effect::set, &add_options::pack_after},
    {'I', letter_effect::set, &add_options::names_from_stdin},
    {'r', letter_effect::set, &add_options::recurse},
    {'+', letter_effect::set, &add_options::generations_on, 1},
    {'-', letter_effect::set, &add_options::generations_on, 0},
    {'z', letter_effect::set, &add_options::import_single},
    {'q', letter_effect::quiet},
};

// T takes no modifier but q.
constexpr letter time_table[] = {{'q', letter_effect::quiet}};

}  // namespace

status parse_add_options(const char* command, add_options& o) {
  // T is skipped before reading because time_table has no entry for it. Other commands are read
  // from their first letter, so the u command sets update_only itself.
  const bool time_only = command[0] == 'T';
  if (time_only) o.time_only = 1;
  const char* stop = time_only ? read_modifier_letters<add_options>(command + 1, time_table, o)
                               : read_modifier_letters<add_options>(command, add_table, o);
  // A non-NUL here is the letter that stopped the reading: "Tu" reports u.
  if (*stop) return status::failure("Option %c is invalid.\n", *stop);
  // Tested after the whole string is read, so "afh" and "ahf" both fail.
  if (o.store_only && o.high_compression) {
    return status::failure("\"f\" and \"h\" can't both be used\n");
  }
  return {};
}
