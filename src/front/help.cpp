// The help screens.  Both pause between screens only when a person is at the
// console, so redirected output is the plain text.

#include "front/help.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/report.h"
#include "front/command_line.h"
#include "host/console.h"

namespace {

// Shown only by show_help, below usage_text. The left column lists commands down to the dashed
// rule; beneath it both columns hold modifiers. A letter can appear twice because its meaning
// depends on the command: C shows CRC values in a listing but edits the archive comment after an
// add.
constexpr char command_table[] =
    " Commands in {} mean:         |Modifiers in [] mean:\n"
    "  a     add files             | a     show archive name(s) in listing\n"
    "  c     update comments       | A     apply g or c to archive\n"
    "  D     delete stored files   | c     add/list comments\n"
    "  e,x   extract files         | d     extract/list deleted files too\n"
    "  g     adj. gen. limit/count | dd    extract/list only deleted files\n"
    "  l,L,v,V list filenames      | E     erase backup after packing\n"
    "  P     pack archive          | f     fast add (no compression) or list\n"
    "  T     fix archive datestamp | M     move when adding (erase original)\n"
    "  u     add only newer files  | n     add only files not already in archive\n"
    "  U     undelete stored files | N     send extracted data to Nowhere\n"
    " -----------------------------  O     don't ask \"Overwrite?\"\n"
    "  q     be quiet                p     pipe extracted data to standard output\n"
    "  :     don't store dir names   /,//  extract full pathnames\n"
    "  .     pack to current dir     I     add filenames read from stdin\n"
    "  C     show file CRC value     +/-   enable/disable generations\n"
    "  S     overwrite newer files   g     list generation limits\n"
    "  P     pack after adding       @n    start extract/list at position n\n"
    "  C     change archive cmnt     h     use high-compression method\n"
    "                                r     add directory trees (recurse)\n";

// Each page opens with a blank line and ends its last line with a newline, because lines_of counts
// newlines to work out the padding. Keep a page to 23 lines at most, or it and the prompt no
// longer fit the default length of 24; this one has 20.
constexpr char page1[] =
    "\n"
    "command line format:\n"
    "  qob {command}[options] archive files(s)\n"
    "\n"
    "Commands:\n"
    " a  add files\n"
    "    u - update, replace only if file is newer than saved version\n"
    "    n - new, add if file is not in archive\n"
    "    f - fast, don't compress at all\n"
    "    h - high performance compressor, slower than default\n"
    "    M - move files to archive, delete after saving\n"
    "    c - add a comment to each file added\n"
    "    C - add a comment to the archive as a whole\n"
    "    : - strip directory names, save filenames only\n"
    "    q - quiet (qq suppresses warnings, qqq suppresses nonfatal errors too)\n"
    "    P - pack after adding, remove overwritten or deleted files\n"
    "        (leaves a .bak file, use PP to overwrite it)\n"
    "    I - read filenames from standard input\n"
    "    r - recurse, add the files of directories and their subdirectories\n"
    "    + - enable generations\n";

// One list of modifiers serves both e and x, since the two letters run the same extract operation.
constexpr char page2[] =
    "\n"
    " e  extract files\n"
    " x  extract files\n"
    "    : - extract to current directory (ignore pathnames)\n"
    "    . - make absolute pathnames relative to current directory\n"
    "        (name /etc/hosts becomes ./etc/hosts)\n"
    "    / - extract to subdirs, // create subdirs as needed - default\n"
    "        (the sequence :/ may be used to use but not create subdirs)\n"
    "    q - quiet\n"
    "    d - extract deleted files, too. dd extract *only* deleted files\n"
    "    N - extract to nowhere. Used to test the archive with xN or xNq\n"
    "    p - extract for pipe to standard output. Use q to avoid header\n"
    "\n"
    "    O - overwrite without asking\n"
    "    S - overwrite superceded (newer) files\n";

// The unindented letters are command words and the indented ones modifiers, so v and V appear as
// both.
constexpr char page3[] =
    "\n"
    " l  list archive info\n"
    " L  list info for multiple archives\n"
    " v  list verbose file info and archive comment\n"
    " V  list verbose file info, archive and file comments\n"
    "    v - verbose (same as v command, used with L for multiple files\n"
    "    V - verbose with file comments\n"
    "    C - show CRC\n"
    "    a - show archive name in file listing (useful with L)\n"
    "    d - show deleted files\n"
    "    q - quiet, shows only file info, no comments or headers\n"
    "    f - fast, lists only filename, no pathname, multiple columns\n"
    "    1 - one column output (for the f option)\n"
    "\n"
    " c  comment changes, change or add comments to listed files\n"
    "    (changes all file comments if no files given)\n"
    "    A - only change archive comment\n";

// With A, g takes the archive name and no file names: the argument check then wants exactly three
// arguments, the program name included.
constexpr char page4[] =
    "\n"
    " P  pack archive, remove deleted or overwritten files\n"
    "    E - erase the .bak file when done\n"
    "\n"
    " D  delete files by name\n"
    "    P - pack after deletion, use PP if .bak file exists\n"
    "    q - quiet\n"
    "\n"
    " T  timestamp adjust, make archive age of newest file\n"
    "\n"
    " g  generation commands\n"
    "    l - set generation limit on files\n"
    "    A - apply limit to archive rather than a file (with gl)\n"
    "\n"
    " f  filter, copy stdin to stdout with [de]compression\n"
    "    c - compress\n"
    "    u - uncompress\n"
    "    h - use the high compression method\n";

// The longest page, at 21 lines, which leaves two lines of padding at the default length. The a
// and x examples can leave off ".qob" because the command line adds it for them.
constexpr char page5[] =
    "\n"
    "Examples:\n"
    "\n"
    "# just add a few files\n"
    "    qob a arch file1 files\n"
    "# add C source files in subdirectories\n"
    "    qob a test part1/*.c part2/*.c\n"
    "# add documentation files with high compression\n"
    "    qob ah test *.doc\n"
    "\n"
    "# extract all files\n"
    "    qob x test\n"
    "# extract files into the current directory\n"
    "    qob x: test\n"
    "# extract a single file and sort before listing\n"
    "    qob xp test users.lst | sort\n"
    "\n"
    "# list the contents and archive comments\n"
    "    qob v arch\n"
    "# list all files in all archives\n"
    "    qob L xxx.qob /doc/*.qob ../*.qob\n";

// The number of lines of a page.
constexpr long lines_of(const char* page) {
  long n = 0;
  // The comparison adds 1 for each newline, so text after the last newline would not be counted.
  for (const char* p = page; *p; ++p) n += *p == '\n';
  return n;
}

}  // namespace

void pause_for_return() {
  // Both ends matter: with output redirected the prompt would land in the captured text, and with
  // input redirected the wait would eat data or hit its end.
  if (!is_terminal(stdin) || !is_terminal(stdout)) return;
  std::fputs("Hit RETURN (or ENTER) key to continue...", stdout);
  // The prompt has no newline, so without the flush it could stay in the buffer while read_char
  // waits.
  std::fflush(stdout);
  for (;;) {
    int c = read_char();
    if (c == break_char) end_run(break_status);
    if (c == EOF) end_run(0);
    // Any other character is dropped and the wait goes on, so typing "abc" and then Return answers
    // one pause, not several.
    if (c == '\n' || c == '\r') return;
  }
}

// Control never comes back to the caller. End of input or a break at the pause between the screens
// ends the run there, with status 0 or 2, and the second screen is not shown.
void show_help() {
  std::fputs("\n\n\n\n\n\n\n\n", stdout);
  std::printf("Qob archiver, %s\n", version_text);
  std::fputs("Copyright (c) the qob developers; free to use, copy and change.\n", stdout);
  std::fputs(usage_text, stdout);
  std::fputs("\nChoose a command from within {} and zero or more modifiers from within [].\n",
             stdout);
  std::fputs("E.g.:  `qob a save /bin/*' will archive all files in /bin into save.qob.\n", stdout);
  std::fputs("(Please see the user manual for a complete description of commands.)\n\n", stdout);
  std::fputs("\nNovice usage:  qob -cmd archive[.qob] file...  where -cmd is one of these:\n",
             stdout);
  std::fputs(novice_words, stdout);
  std::fputs("\n\n\n\n", stdout);
  pause_for_return();
  std::fputs("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", stdout);
  // The usage lines are repeated so that the second screen stands alone; with the 20 lines of the
  // table they make 22.
  std::fputs(usage_text, stdout);
  std::fputs(command_table, stdout);
  end_run(1);
}

void show_extended_help(const char* command) {
  // A number right after the "H" (blanks and a sign allowed) sets the page
  // length; anything below 2 keeps 24.
  char* end = nullptr;
  // The command is at least "H", so command + 1 is at worst the terminator. Then strtol converts
  // nothing and leaves end at command + 1, which is how a missing number is told from a typed one.
  long asked = std::strtol(command + 1, &end, 10);
  // "H50" gives 50, while "H", "H1" and "H-5" all give 24. Text after the digits is ignored, so
  // "H40x" gives 40.
  long page_length = end != command + 1 && asked >= 2 ? asked : 24;
  for (const char* page : {page1, page2, page3, page4, page5}) {
    std::fputs("\n\n\n\n", stdout);
    std::fputs(page, stdout);
    // Pads the page so that the prompt lands on its last row; the + 1 keeps that row free. Page 2
    // has 15 lines, so at length 24 i runs from 16 to 23 and adds 8 blank lines. A page longer
    // than the length gets no padding and is not split.
    for (long i = lines_of(page) + 1; i < page_length; ++i) std::fputc('\n', stdout);
    // The last page waits too, so it stays on view until Return is pressed.
    pause_for_return();
  }
  std::fflush(stdout);
  end_run(0, closing::none);
}
