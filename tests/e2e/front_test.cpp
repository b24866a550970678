// The command line from outside: checks, usage texts, the prompt, help.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdlib>
#include <map>

#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

const std::string usage =
    "Usage: qob {acDeglLPTuUvx}[aAcCdEfInmMNoOpPqru1:/.@n] archive file\n"
    "(\"qob h\" for help, \"qob H\" for extended help)\n";
const std::string usage_block =
    "qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)\n\n" + usage +
    "\nNovice usage:  qob -cmd archive[.qob] file...  where -cmd is one of these:\n"
    "-add -extract -move -test -print -delete -list -update -freshen -comment\n";
const std::string count_message = "Incorrect number of arguments.\n" + usage_block;

struct usage_case {
  std::vector<std::string> args;
  std::string err;
};

TEST(CommandLine, UsageAndCountErrors) {
  const usage_case cases[] = {
      {{"A", "save"}, usage},
      {{"X", "save", "f"}, usage},
      {{"z"}, usage},
      {{"f"}, usage},
      {{"f", "x"}, count_message},
      {{"-x", "save"}, usage_block},
      {{"-"}, usage_block},
      {{"-e"}, count_message},
      {{"-add", "save"}, count_message},
      {{"a", "save"}, count_message},
      {{"aI", "save", "f"}, count_message},
      {{"g", "save"}, count_message},
      {{"gA", "save", "x"}, count_message},
      {{"T", "save", "x"}, count_message},
      {{"P"}, count_message},
      {{"D", "save"}, count_message},
      {{"x"}, count_message},
      {{""}, count_message},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    run_result r = run_qob(dir, c.args);
    std::string shown = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, closing_line) << shown;
    EXPECT_EQ(r.status, 1) << shown;
  }
}

// The lowest counts each rule lets through reach their commands; the
// command's own message shows which ran and with what archive name.
TEST(CommandLine, CountsAtTheLimitReachTheirCommands) {
  const std::string end = "\n" + closing_line;
  const usage_case cases[] = {
      {{"aI", "save"}, "Qob:  No files added." + end},
      {{"gA", "save"}, "Qob:  FATAL:  Command is garbled." + end},
      {{"T", "save"}, "Qob:  FATAL:  Could not open save.qob." + end},
      {{"P", "save"}, "Qob:  FATAL:  Could not open save.qob." + end},
      {{"c", "save"}, "Qob:  FATAL:  Could not open save.qob." + end},
      {{"U", "save", "f"}, "Qob:  FATAL:  Could not open save.qob." + end},
      {{"V", "save"}, "Qob:  ERROR:  Could not open save*.qob" + end},
      {{"L", "a", "b"}, "Qob:  ERROR:  Could not open a*.qob\nQob:  ERROR:  Could not open b*.qob" + end},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    run_result r = run_qob(dir, c.args);
    EXPECT_EQ(r.out, c.err) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

TEST(CommandLine, EndOfInputAtPromptGivesUsageBlock) {
  scratch_dir dir;
  run_result r = run_qob(dir, {});
  EXPECT_EQ(r.out, "Current directory is " + dir.path().string() +
                       "\nEnter arguments (Enter for help, +pathname to chdir(pathname)):\n" +
                       closing_line);
  EXPECT_EQ(r.err, usage_block);
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, PromptLines) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "sub");
  const std::string ask = "Enter arguments (Enter for help, +pathname to chdir(pathname)):\n";
  const std::string here = "Current directory is " + dir.path().string() + "\n";
  struct prompt_case {
    std::string input, out, err;
  } cases[] = {
      // An empty line is an empty command word.
      {"\n", here + ask + closing_line, count_message},
      // A leading blank gives an empty first word: the count fails for it.
      {" f\n", here + ask + closing_line, count_message},
      // Blanks after the last word add none: "f" alone, answered with the usage text.
      {"f   \n", here + ask + closing_line, usage},
      {"+sub\nf\n",
       here + ask + "Current directory is " + (dir / "sub").string() + "\n" + ask + closing_line,
       usage},
      {"+nowhere\n", here + ask + "chdir failed\n" + here + ask + closing_line, usage_block},
      {"+sub\n+..\n",
       here + ask + "Current directory is " + (dir / "sub").string() + "\n" + ask + here + ask +
           closing_line,
       usage_block},
  };
  for (const auto& c : cases) {
    run_result r = run_qob(dir, {}, {.input = c.input});
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.status, 1) << c.input;
  }
}

// On a terminal the prompt reads the typed line the same way; the help it
// asks for then pauses, since a person is at the console.
TEST(CommandLine, PromptOnATerminal) {
  scratch_dir dir;
  run_result r = run_qob_pty(dir, {}, "h\n\n");
  const std::string asked = "Current directory is " + dir.path().string() +
                            "\nEnter arguments (Enter for help, +pathname to chdir(pathname)):\n";
  const std::string pause = "\n\n\n\nHit RETURN (or ENTER) key to continue..." + std::string(16, '\n');
  const std::string last_row = "                                r     add directory trees (recurse)\n";
  EXPECT_EQ(r.out.substr(0, asked.size() + 9), asked + std::string(8, '\n') + "Q");
  EXPECT_NE(r.out.find(pause + usage), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - last_row.size() - closing_line.size()),
            last_row + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, LongPromptLineIsHeldWhole) {
  scratch_dir dir;
  std::string word(300, 'f');
  // 300 letters: one word, not cut at 255, so it is not the command "f".
  run_result r = run_qob(dir, {}, {.input = word + " x\n"});
  EXPECT_EQ(r.err, count_message);
}

// --help and --version, alone as the command word, answer on standard output
// with status 0 and no closing line, whatever follows and also when typed at
// the prompt.  Anything near them stays a novice word that is not known.
TEST(CommandLine, HelpAndVersionOptions) {
  const std::string version_line = "qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)\n";
  struct row {
    std::vector<std::string> args;
    std::string input, out, err;
    int status;
  } rows[] = {
      {{"--help"}, "", usage_block, "", 0},
      {{"--help", "save", "f"}, "", usage_block, "", 0},
      {{"--version"}, "", version_line, "", 0},
      {{"--version", "x"}, "", version_line, "", 0},
      {{"--HELP"}, "", closing_line, usage_block, 1},
      {{"--help=all"}, "", closing_line, usage_block, 1},
      {{"--vers"}, "", closing_line, usage_block, 1},
      {{"--"}, "", closing_line, usage_block, 1},
      {{"x", "--help"}, "", "Qob:  FATAL:  Could not open --help.qob.\n" + closing_line, "", 1},
  };
  scratch_dir dir;
  for (const auto& c : rows) {
    run_result r = run_qob(dir, c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
  run_result typed = run_qob(dir, {}, {.input = "--version\n"});
  const std::string asked = "Current directory is " + dir.path().string() +
                            "\nEnter arguments (Enter for help, +pathname to chdir(pathname)):\n";
  EXPECT_EQ(typed.out, asked + version_line);
  EXPECT_EQ(typed.status, 0);
}

// An answer that cannot be written is not a success.
TEST(CommandLine, HelpThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    std::string command = qob_binary() + " " + option + " >/dev/full";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << option;
    EXPECT_EQ(WEXITSTATUS(status), 1) << option;
  }
}

}  // namespace

namespace {

// The command a novice word runs, and the archive name it gets, show in the
// command's message for an archive that is not there.
TEST(CommandLine, NoviceWordsAndDefaultExtension) {
  struct row {
    std::vector<std::string> args;
    std::string out;
    bool printing = false;  // the closing line goes to standard error
  } rows[] = {
      {{"-e", "save"}, "Qob:  FATAL:  Could not open save.qob.\n"},
      {{"-Extract", "save"}, "Qob:  FATAL:  Could not open save.qob.\n"},
      {{"-t", "save"}, "Qob:  FATAL:  Could not open save.qob.\n"},
      {{"-pr", "save"}, "Qob:  FATAL:  Could not open save.qob.\n", true},
      {{"-comment", "save"}, "Qob:  FATAL:  Could not open save.qob.\n"},
      {{"-d", "save", "f"}, "Qob:  FATAL:  Could not open save.qob.\n"},
      {{"x", "save.old"}, "Qob:  FATAL:  Could not open save.old.\n"},
      {{"x", "d.dir/save"}, "Qob:  FATAL:  Could not open d.dir/save.qob.\n"},
      {{"D", "d.dir/save", "f"}, "Qob:  FATAL:  Could not open d.dir/save.qob.\n"},
      // The listing resolves archive names itself.
      {{"l", "save"}, "Qob:  ERROR:  Could not open save*.qob\n"},
      {{"-list", "save", "b", "c"}, "Qob:  ERROR:  Could not open save*.qob\n"},
  };
  scratch_dir dir;
  for (const auto& c : rows) {
    run_result r = run_qob(dir, c.args);
    EXPECT_EQ(r.out, c.out + (c.printing ? "" : closing_line)) << c.args[0];
    EXPECT_EQ(r.err, c.printing ? closing_line : "") << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
  }
}

TEST(CommandLine, NoviceAddIsHighCompressionWithPacking) {
  scratch_dir dir;
  dir.write("f.txt", std::string(3000, 'a'));
  run_result r = run_qob(dir, {"-add", "save", "f.txt"});
  EXPECT_EQ(r.out, "Qob:  f.txt --  (99%) added\n" + closing_line);
  EXPECT_EQ(r.status, 0);
  r = run_qob(dir, {"-list", "save"});
  EXPECT_NE(r.out.find("f.txt"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// Every file under root with its bytes.
std::map<std::string, std::string> snapshot(const scratch_dir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (f.is_regular_file()) {
      files[std::filesystem::relative(f.path(), dir.path()).string()] =
          dir.read(std::filesystem::relative(f.path(), dir.path()).string());
    }
  }
  return files;
}

// A novice word does exactly what its letter command string does.  The
// fixture tells the modifiers apart: a deleted entry (d), a stored a.txt
// older than the one on disk (u, n), files in directories (:), and the
// packing (P), moving (M) and method (h) show in the files left behind.
TEST(CommandLine, NoviceWordsRunTheirCommandStrings) {
  built_archive stored = build_archive(
      {.entries = {{.name = "a.txt", .data = "old a\n", .mod_date = dos_date(1999, 1, 1)},
                   {.name = "gone.txt", .data = "gone\n", .deleted_flag = 1},
                   {.name = "s.txt", .dir_name = "sub", .data = "s\n"}}});
  auto prepare = [&](const scratch_dir& dir) {
    dir.write("save.qob", stored.bytes);
    for (const char* name : {"a.txt", "b.txt", "d/c.txt"}) {
      auto path = dir.write(name, std::string(2000, name[0]) + "\n");
      struct utimbuf when = {.actime = 1600000000, .modtime = 1600000000};
      ASSERT_EQ(utime(path.c_str(), &when), 0);
    }
  };
  struct row {
    std::string novice, letters;
    std::vector<std::string> files;
  } rows[] = {
      {"-add", "ahP:", {"a.txt", "d/c.txt"}},  {"-move", "aMhP:", {"b.txt", "d/c.txt"}},
      {"-update", "auhnP:", {"a.txt", "b.txt"}}, {"-freshen", "auhP:", {"a.txt", "b.txt"}},
      {"-extract", "x", {}},                    {"-test", "xNd", {}},
      {"-print", "xp", {}},                     {"-delete", "DP", {"a.txt"}},
      {"-list", "VC", {}},                      {"-comment", "c", {}},
  };
  for (const auto& c : rows) {
    scratch_dir novice_dir, letter_dir;
    prepare(novice_dir);
    prepare(letter_dir);
    std::vector<std::string> novice_args = {c.novice, "save"}, letter_args = {c.letters, "save"};
    novice_args.insert(novice_args.end(), c.files.begin(), c.files.end());
    letter_args.insert(letter_args.end(), c.files.begin(), c.files.end());
    run_options input = {.input = "new comment\n/end\n"};
    run_result novice = run_qob(novice_dir, novice_args, input);
    run_result letters = run_qob(letter_dir, letter_args, input);
    EXPECT_EQ(novice.out, letters.out) << c.novice;
    EXPECT_EQ(novice.err, letters.err) << c.novice;
    EXPECT_EQ(novice.status, letters.status) << c.novice;
    EXPECT_TRUE(snapshot(novice_dir) == snapshot(letter_dir)) << c.novice;
  }
}

}  // namespace
