// Names that select nothing: every command that works on selected entries
// says "No files matched." and ends with status 1, so that a script does not
// go on as if the command had done its work.  The archive is left as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

const std::string qob_no_match = "Qob:  No files matched.\n";
// The extract command prints the text without the prefix.
const std::string plain_no_match = "No files matched.\n";

TEST(NothingMatched, EndsWithStatusOne) {
  const std::string archive =
      build_archive({.entries = {{.name = "a.txt", .data = "alpha\n"},
                                 {.name = "gone.txt", .data = "gone\n", .deleted_flag = 1}}})
          .bytes;
  struct command_case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"x", "save", "nosuch.txt"}, plain_no_match + closing_line, ""},
      {{"e", "save", "*.c"}, plain_no_match + closing_line, ""},
      {{"xN", "save", "nosuch.txt"}, plain_no_match + "Qob:  Archive seems OK.\n" + closing_line, ""},
      // Printing keeps standard output for the data: the closing line goes
      // to standard error.
      {{"xp", "save", "nosuch.txt"}, plain_no_match, closing_line},
      {{"xpq", "save", "nosuch.txt"}, plain_no_match, closing_line},
      // A deleted entry is only found when deleted entries are asked for.
      {{"x", "save", "gone.txt"}, plain_no_match + closing_line, ""},
      {{"D", "save", "nosuch.txt"}, qob_no_match + closing_line, ""},
      {{"D", "save", "gone.txt"}, qob_no_match + closing_line, ""},  // already deleted
      {{"U", "save", "a.txt"}, qob_no_match + closing_line, ""},     // not deleted
      {{"DP", "save", "nosuch.txt"}, qob_no_match + closing_line, ""},
      {{"c", "save", "nosuch.txt"}, qob_no_match + closing_line, ""},
      {{"c", "save", "gone.txt"}, qob_no_match + closing_line, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    scratch_dir dir;
    dir.write("save.qob", archive);
    run_result r = run_qob(dir, c.args, {.input = "a comment\n/end\n"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("save.qob"), archive);
    EXPECT_FALSE(dir.exists("save.bak"));
  }
}

// The same commands with names that do select something still end with 0,
// and the g command keeps status 0 when it changes nothing.
TEST(NothingMatched, SomethingSelectedOrGenerationsKeepStatusZero) {
  const std::string archive = build_archive({.entries = {{.name = "a.txt", .data = "alpha\n"},
                                                         {.name = "b.txt", .data = "bravo\n"}}})
                                  .bytes;
  const std::vector<std::vector<std::string>> cases = {
      {"xN", "save", "a.txt", "nosuch.txt"},
      {"xp", "save", "b.txt"},
      {"D", "save", "a.txt", "nosuch.txt"},
      {"c", "save", "b.txt"},
      {"gl=2", "save", "nosuch.txt"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    scratch_dir dir;
    dir.write("save.qob", archive);
    run_result r = run_qob(dir, args, {.input = "a comment\n/end\n"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace
