// The help screens: plain text when redirected, paged on a terminal.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_qob.h"

using namespace qobtest;

namespace {

const std::string pause_prompt = "Hit RETURN (or ENTER) key to continue...";

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Help, HelpScreenRedirectedDoesNotPause) {
  scratch_dir dir;
  run_result r = run_qob(dir, {"hq", "ignored", "args"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(pause_prompt), std::string::npos);
  const std::string banner =
      std::string(8, '\n') + "Qob archiver, qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)\n";
  EXPECT_EQ(r.out.substr(0, banner.size()), banner);
  EXPECT_NE(r.out.find("\n\n\n\n" + std::string(16, '\n') + "Usage: qob {acDeglLPTuUvx}"),
            std::string::npos);
  const std::string last_row =
      "  C     change archive cmnt     h     use high-compression method\n";
  EXPECT_EQ(r.out.substr(r.out.size() - last_row.size() - closing_line.size()),
            last_row + closing_line);
  EXPECT_EQ(count(r.out, "Usage: qob "), 2u);
}

TEST(Help, ExtendedHelpPageLengths) {
  const std::string page1 =
      "\n\n\n\n\ncommand line format:\n  qob {command}[options] archive files(s)\n\nCommands:\n"
      " a  add files\n";
  // Pages have 19, 15, 17, 18 and 21 lines; each is padded to the page
  // length less one, after four leading newlines.
  struct row {
    std::string command;
    size_t padding;  // newlines added over all five pages
  } rows[] = {{"H", 4 + 8 + 6 + 5 + 2},   {"H30", 10 + 14 + 12 + 11 + 8}, {"H10", 0},
              {"H1", 4 + 8 + 6 + 5 + 2},  {"Hx", 4 + 8 + 6 + 5 + 2},      {"H 25", 5 + 9 + 7 + 6 + 3}};
  scratch_dir dir;
  const size_t text_lines = 19 + 15 + 17 + 18 + 21, leading = 5 * 4;
  for (const auto& c : rows) {
    run_result r = run_qob(dir, {c.command, "x", "y"});
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
    EXPECT_EQ(r.out.substr(0, page1.size()), page1) << c.command;
    EXPECT_EQ(count(r.out, "\n"), text_lines + leading + c.padding) << c.command;
    EXPECT_EQ(r.out.find("WinQOB done"), std::string::npos) << c.command;
  }
  run_result r = run_qob(dir, {"H"});
  // Page 1 ends with "    + - enable generations" and four newlines of padding.
  EXPECT_NE(r.out.find("    + - enable generations\n\n\n\n\n\n\n\n\n\n e  extract files"),
            std::string::npos);
}

TEST(Help, EndOfInputAtTheFirstPauseEndsWithStatusZero) {
  scratch_dir dir;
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
  run_result r = run_qob_pty(dir, {"H"}, "\n\n\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, pause_prompt), 5u);
  EXPECT_EQ(r.out.find("WinQOB done"), std::string::npos);
}

}  // namespace
