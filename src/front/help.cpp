// The help screens.  Both pause between screens only when a person is at the
// console, so redirected output is the plain text.

#include "front/help.h"

#include <cstdio>
#include <cstdlib>

#include "core/report.h"
#include "front/command_line.h"
#include "host/console.h"

namespace {

const char* const command_table[] = {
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
};

const char* const page1[] = {
    "",
    "command line format:",
    "  qob {command}[options] archive files(s)",
    "",
    "Commands:",
    " a  add files",
    "    u - update, replace only if file is newer than saved version",
    "    n - new, add if file is not in archive",
    "    f - fast, don't compress at all",
    "    h - high performance compressor, slower than default",
    "    M - move files to archive, delete after saving",
    "    c - add a comment to each file added",
    "    C - add a comment to the archive as a whole",
    "    : - strip directory names, save filenames only",
    "    q - quiet (qq suppresses warnings, qqq suppresses nonfatal errors too)",
    "    P - pack after adding, remove overwritten or deleted files",
    "        (leaves a .bak file, use PP to overwrite it)",
    "    I - read filenames from standard input",
    "    + - enable generations",
};
const char* const page2[] = {
    "",
    " e  extract files",
    " x  extract files",
    "    : - extract to current directory (ignore pathnames)",
    "    . - make absolute pathnames relative to current directory",
    "        (name /etc/hosts becomes ./etc/hosts)",
    "    / - extract to subdirs, // create subdirs as needed - default",
    "        (the sequence :/ may be used to use but not create subdirs)",
    "    q - quiet",
    "    d - extract deleted files, too. dd extract *only* deleted files",
    "    N - extract to nowhere. Used to test the archive with xN or xNq",
    "    p - extract for pipe to standard output. Use q to avoid header",
    "",
    "    O - overwrite without asking",
    "    S - overwrite superceded (newer) files",
};
const char* const page3[] = {
    "",
    " l  list archive info",
    " L  list info for multiple archives",
    " v  list verbose file info and archive comment",
    " V  list verbose file info, archive and file comments",
    "    v - verbose (same as v command, used with L for multiple files",
    "    V - verbose with file comments",
    "    C - show CRC",
    "    a - show archive name in file listing (useful with L)",
    "    d - show deleted files",
    "    q - quiet, shows only file info, no comments or headers",
    "    f - fast, lists only filename, no pathname, multiple columns",
    "    1 - one column output (for the f option)",
    "",
    " c  comment changes, change or add comments to listed files",
    "    (changes all file comments if no files given)",
    "    A - only change archive comment",
};
const char* const page4[] = {
    "",
    " P  pack archive, remove deleted or overwritten files",
    "    E - erase the .bak file when done",
    "",
    " D  delete files by name",
    "    P - pack after deletion, use PP if .bak file exists",
    "    q - quiet",
    "",
    " T  timestamp adjust, make archive age of newest file",
    "",
    " g  generation commands",
    "    l - set generation limit on files",
    "    A - apply limit to archive rather than a file (with gl)",
    "",
    " f  filter, copy stdin to stdout with [de]compression",
    "    c - compress",
    "    u - uncompress",
    "    h - use the high compression method",
};
const char* const page5[] = {
    "",
    "Examples:",
    "",
    "# just add a few files",
    "    qob a arch file1 files",
    "# add C source files in subdirectories",
    "    qob a test part1/*.c part2/*.c",
    "# add documentation files with high compression",
    "    qob ah test *.doc",
    "",
    "# extract all files",
    "    qob x test",
    "# extract files into the current directory",
    "    qob x: test",
    "# extract a single file and sort before listing",
    "    qob xp test users.lst | sort",
    "",
    "# list the contents and archive comments",
    "    qob v arch",
    "# list all files in all archives",
    "    qob L xxx.qob /doc/*.qob ../*.qob",
};

struct page {
  const char* const* lines;
  int count;
};

template <int N>
constexpr page page_of(const char* const (&lines)[N]) {
  return {lines, N};
}

const page pages[] = {page_of(page1), page_of(page2), page_of(page3), page_of(page4),
                      page_of(page5)};

}  // namespace

void pause_for_return() {
  if (!is_terminal(stdin) || !is_terminal(stdout)) return;
  std::fputs("Hit RETURN (or ENTER) key to continue...", stdout);
  std::fflush(stdout);
  for (;;) {
    int c = read_char();
    if (c == EOF) end_run(0);
    if (c == '\n' || c == '\r') return;
  }
}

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
  std::fputs(usage_text, stdout);
  for (const char* row : command_table) std::fputs(row, stdout);
  end_run(1);
}

void show_extended_help(const char* command) {
  // A number right after the "H" (blanks and a sign allowed) sets the page
  // length; anything below 2 keeps 24.
  char* end = nullptr;
  long asked = std::strtol(command + 1, &end, 10);
  long page_length = end != command + 1 && asked >= 2 ? asked : 24;
  for (const page& p : pages) {
    std::fputs("\n\n\n\n", stdout);
    for (int i = 0; i < p.count; ++i) std::printf("%s\n", p.lines[i]);
    for (long i = p.count + 1; i < page_length; ++i) std::fputc('\n', stdout);
    pause_for_return();
  }
  std::fflush(stdout);
  std::exit(0);
}
