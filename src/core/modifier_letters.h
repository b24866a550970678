// The modifier letters of a command word, read by one table per command.
// Each row names a letter and what it does to the command's options; every
// row of a letter applies, so one letter may set two fields.  Reading stops
// at a letter no row names, and at one whose row takes the rest of the word
// as its value (the "@pos" of the reading commands): the command reports the
// first ("Option %c is invalid." or a text of its own) and reads the second.
#pragma once

#include <span>
#include <type_traits>

#include "core/settings.h"

enum class letter_effect {
  none,   // accepted, changes nothing (the command letter itself)
  set,    // the field becomes the row's value
  add,    // the row's value is added to the field (a count of letters)
  quiet,  // quiet_level goes up by one
  rest,   // reading stops: the rest of the word is this letter's value
};

template <class Options>
struct modifier_letter {
  using field_of = int Options::*;
  constexpr modifier_letter(char c, letter_effect e, field_of f = nullptr, int v = 1)
      : letter(c), effect(e), field(f), value(v) {}
  char letter;
  letter_effect effect;
  field_of field;
  int value;
};

// Reads the letters of text into options by table.  Returns where reading
// stopped: at the word's end (a NUL), at a letter no row names, or at the
// letter of a rest row, whose value follows it.
template <class Options>
const char* read_modifier_letters(
    const char* text, std::type_identity_t<std::span<const modifier_letter<Options>>> table,
    Options& options) {
  for (const char* p = text;; ++p) {
    bool known = false;
    for (const auto& row : table) {
      if (row.letter != *p || *p == '\0') continue;
      known = true;
      switch (row.effect) {
        case letter_effect::none:
          break;
        case letter_effect::set:
          options.*row.field = row.value;
          break;
        case letter_effect::add:
          options.*row.field += row.value;
          break;
        case letter_effect::quiet:
          ++quiet_level;
          break;
        case letter_effect::rest:
          return p;
      }
    }
    if (!known) return p;
  }
}
