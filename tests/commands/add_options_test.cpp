// The add command's modifier letters.

#include "commands/add_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/settings.h"

namespace {

// Every field of add_options, for comparing whole records.
std::string describe(const add_options& o) {
  // Fourteen pairs of a letter and one digit with thirteen spaces between them come to 41
  // characters, so the buffer has room to spare. A flag holding anything but 0 or 1 would show up
  // as a mismatch in the text.
  char text[128];
  std::snprintf(text, sizeof text, "T%d u%d n%d f%d h%d M%d c%d C%d k%d P%d I%d +%d z%d r%d",
                o.time_only, o.update_only, o.new_only, o.store_only, o.high_compression,
                o.move_files, o.comment_each, o.archive_comment, o.keep_dirs, o.pack_after,
                o.names_from_stdin, o.generations_on, o.import_single, o.recurse);
  return text;
}

// One parse that must succeed: expected is in the format of describe, and quiet is the value of
// quiet_level after the parse.
struct option_case {
  const char* command;
  const char* expected;
  int quiet;
};

// Letters take effect from left to right and the last one wins: "a+-" ends with +0, "a-+" with +1.
// The first row shows the defaults, where only k is on; a colon turns it off.
TEST(AddOptions, LettersSetTheirFields) {
  const option_case cases[] = {
      {"a", "T0 u0 n0 f0 h0 M0 c0 C0 k1 P0 I0 +0 z0 r0", 0},
      {"u", "T0 u1 n0 f0 h0 M0 c0 C0 k1 P0 I0 +0 z0 r0", 0},
      {"aq:", "T0 u0 n0 f0 h0 M0 c0 C0 k0 P0 I0 +0 z0 r0", 1},
      {"a+-", "T0 u0 n0 f0 h0 M0 c0 C0 k1 P0 I0 +0 z0 r0", 0},
      {"a-+", "T0 u0 n0 f0 h0 M0 c0 C0 k1 P0 I0 +1 z0 r0", 0},
      {"ahP:", "T0 u0 n0 f0 h1 M0 c0 C0 k0 P1 I0 +0 z0 r0", 0},
      {"auhnP:", "T0 u1 n1 f0 h1 M0 c0 C0 k0 P1 I0 +0 z0 r0", 0},
      {"aMhP:", "T0 u0 n0 f0 h1 M1 c0 C0 k0 P1 I0 +0 z0 r0", 0},
      {"afcCIzqq", "T0 u0 n0 f1 h0 M0 c1 C1 k1 P0 I1 +0 z1 r0", 2},
      {"T", "T1 u0 n0 f0 h0 M0 c0 C0 k1 P0 I0 +0 z0 r0", 0},
      {"Tqq", "T1 u0 n0 f0 h0 M0 c0 C0 k1 P0 I0 +0 z0 r0", 2},
      {"ar:u", "T0 u1 n0 f0 h0 M0 c0 C0 k0 P0 I0 +0 z0 r1", 0},
  };
  for (const auto& c : cases) {
    // The expected levels count from zero. The level is a global, so the 2 left by "afcCIzqq"
    // could otherwise reach the check of the "T" row.
    quiet_level = 0;
    add_options o;
    EXPECT_TRUE(parse_add_options(c.command, o).ok()) << c.command;
    EXPECT_EQ(describe(o), c.expected) << c.command;
    EXPECT_EQ(quiet_level, c.quiet) << c.command;
  }
  quiet_level = 0;
}

TEST(AddOptions, BadLettersFailWithTheTextToReport) {
  // The command letter decides which modifiers are valid: u is accepted after a but refused after
  // T. The clash of f and h gives the same text in either order.
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"Tu", "Option u is invalid.\n"},
      {"Ta", "Option a is invalid.\n"},
      {"Tr", "Option r is invalid.\n"},
      {"ax", "Option x is invalid.\n"},
      {"aT", "Option T is invalid.\n"},
      {"afh", "\"f\" and \"h\" can't both be used\n"},
      {"ahf", "\"f\" and \"h\" can't both be used\n"},
  };
  for (const auto& c : cases) {
    add_options o;
    EXPECT_EQ(parse_add_options(c.command, o).message(), c.message) << c.command;
  }
  quiet_level = 0;
}

}  // namespace
