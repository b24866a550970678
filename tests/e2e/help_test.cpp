// The help screens: plain text when redirected, paged on a terminal.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_qob.h"

using namespace qobtest;

namespace {

// Runs the short help `h` and the extended help `H` as separate processes and checks their text,
// paging and exit status. Runs through run_qob must print straight through, while runs through
// run_qob_pty must stop at pauses that the test's input string answers. Exit status depends on the
// path: `h` gives 1 once its second screen is out but 0 if input ends at the pause, and `H` gives
// 0. Each test makes its own scratch directory, so no test relies on another's order.
const std::string pause_prompt = "Hit RETURN (or ENTER) key to continue...";

// The search resumes one character after each match, so overlapping matches count too. For a
// one-character string such as a newline this is a plain tally.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Help, HelpScreenRedirectedIsThePlainText) {
  const std::string usage =
      "Usage: qob {acDeglLPTuUvx}[aAcCdEfInmMNoOpPqru1:/.@n] archive file\n"
      "(\"qob h\" for help, \"qob H\" for extended help)\n";
  const std::string first_screen =
      std::string(8, '\n') + "Qob archiver, qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)\n";
  const std::string rest_of_first_screen =
      usage +
      "\nChoose a command from within {} and zero or more modifiers from within [].\n"
      "E.g.:  `qob a save /bin/*' will archive all files in /bin into save.qob.\n"
      "(Please see the user manual for a complete description of commands.)\n\n"
      "\nNovice usage:  qob -cmd archive[.qob] file...  where -cmd is one of these:\n"
      "-add -extract -move -test -print -delete -list -update -freshen -comment\n"
      "\n\n\n\n";
  // The sixteen newlines push the first screen away. On a terminal the pause prompt stands just
  // before them; here they must follow the first screen's last newline directly, so a stray prompt
  // fails the comparison.
  const std::string second_screen =
      std::string(16, '\n') + usage +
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
  scratch_dir dir;
  // The q modifier and the surplus words must change nothing: the full text is still expected.
  run_result r = run_qob(dir, {"hq", "ignored", "args"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The copyright line between the banner and the usage text is free.
  ASSERT_EQ(r.out.substr(0, first_screen.size()), first_screen);
  size_t copyright_end = r.out.find('\n', first_screen.size());
  ASSERT_NE(copyright_end, std::string::npos);
  EXPECT_EQ(r.out.substr(copyright_end + 1),
            rest_of_first_screen + second_screen + closing_line);
}

TEST(Help, ExtendedHelpPageLengths) {
  // Four of the five newlines are the leading ones; the fifth is the page's own blank first line.
  const std::string page1 =
      "\n\n\n\n\ncommand line format:\n  qob {command}[options] archive files(s)\n\nCommands:\n"
      " a  add files\n";
  // Pages have 20, 15, 17, 18 and 21 lines; each is padded to the page
  // length less one, after four leading newlines.
  struct row {
    std::string command;
    // A page longer than the target gets none. H30 pads to 29 lines, so the 20-line page gets 9;
    // H10 pads to 9, which every page exceeds. H1 and Hx must act like plain H, which pads to 23.
    size_t padding;  // newlines added over all five pages
  } rows[] = {{"H", 3 + 8 + 6 + 5 + 2},   {"H30", 9 + 14 + 12 + 11 + 8}, {"H10", 0},
              {"H1", 3 + 8 + 6 + 5 + 2},  {"Hx", 3 + 8 + 6 + 5 + 2},     {"H 25", 4 + 9 + 7 + 6 + 3}};
  scratch_dir dir;
  const size_t text_lines = 20 + 15 + 17 + 18 + 21, leading = 5 * 4;
  for (const auto& c : rows) {
    run_result r = run_qob(dir, {c.command, "x", "y"});
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
    EXPECT_EQ(r.out.substr(0, page1.size()), page1) << c.command;
    // For plain H this is 91 + 20 + 24 = 135 newlines.
    EXPECT_EQ(count(r.out, "\n"), text_lines + leading + c.padding) << c.command;
    EXPECT_EQ(r.out.find("WinQOB done"), std::string::npos) << c.command;
  }
  // The totals above cannot tell where padding goes, so this pins it between the first two pages.
  run_result r = run_qob(dir, {"H"});
  // Page 1 ends with "    + - enable generations" and three newlines of padding.
  EXPECT_NE(r.out.find("    + - enable generations\n\n\n\n\n\n\n\n\n e  extract files"),
            std::string::npos);
}

TEST(Help, EndOfInputAtTheFirstPauseEndsWithStatusZero) {
  scratch_dir dir;
  // Empty input means nobody answers the pause, so the second screen must not appear.
  run_result r = run_qob_pty(dir, {"h"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, pause_prompt), 1u);
  EXPECT_EQ(r.out.substr(r.out.size() - pause_prompt.size() - closing_line.size()),
            pause_prompt + closing_line);
}

TEST(Help, AnsweringThePauseShowsTheSecondScreen) {
  scratch_dir dir;
  run_result r = run_qob_pty(dir, {"h"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count(r.out, pause_prompt), 1u);
  EXPECT_NE(r.out.find(" Commands in {} mean:"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - closing_line.size()), closing_line);
}

TEST(Help, ExtendedHelpOnATerminalPausesAfterEveryPage) {
  scratch_dir dir;
  // Five answers for five pages: the last page pauses as well.
  run_result r = run_qob_pty(dir, {"H"}, "\n\n\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, pause_prompt), 5u);
  EXPECT_EQ(r.out.find("WinQOB done"), std::string::npos);
}

}  // namespace
