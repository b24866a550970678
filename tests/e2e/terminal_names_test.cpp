// Names with control bytes, shown on a terminal and sent down a pipe.  A
// hostile archive (or a file on the disk) can carry escape sequences in its
// names; on a terminal every message and listing shows such bytes as "?",
// while a pipe or a file gets the names exactly as stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace qobtest;

namespace {

// What a terminal must show for text a pipe received: control bytes other
// than the line ends the messages carry become "?".
std::string as_on_terminal(const std::string& piped) {
  std::string s = piped;
  for (char& c : s) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n') || b == 0x7F) c = '?';
  }
  return s;
}

const std::string evil_long = "evil\x1b]0;owned\x07\x7f\x1b[2J.txt";
const std::string evil_dir = "d\x1b[31m";
const std::string evil_disk = "new\x1b[1m\x01.txt";

TEST(TerminalNames, ControlBytesShowAsQuestionMarksOnATerminalOnly) {
  const std::string archive =
      build_archive({.entries = {{.name = "a\x1b[7m.txt", .data = "one\n"},
                                 {.name = "evil.txt", .long_name = evil_long, .data = "two\n"},
                                 {.name = "b.txt", .dir_name = evil_dir, .data = "three\n"}}})
          .bytes;
  struct shown_case {
    std::vector<std::string> args;
    std::string keys;  // typed on the terminal, or given as input to the pipe
    bool prompts_first = false;  // the terminal shows standard error's prompt before the rest
  } cases[] = {
      {{"l", "save"}},
      {{"lf", "save"}},
      {{"lf/", "save"}},
      {{"v", "save"}},
      {{"xN", "save"}},
      {{"x", "save"}},
      {{"xp", "save"}},
      {{"D", "save", "*"}},
      {{"a", "save", evil_disk}},
      {{"a", "save", "nosuch\x1b[5m"}},
      {{"c", "save", "evil*"}, "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    scratch_dir piped, shown;
    for (const scratch_dir* d : {&piped, &shown}) {
      d->write("save.qob", archive);
      d->write(evil_disk, "from the disk\n");
    }
    run_result p = run_qob(piped, c.args, {.input = c.keys});
    run_result t = run_qob_pty(shown, c.args, c.keys);
    std::string piped_text = c.prompts_first ? p.err + p.out : p.out + p.err;
    // The pipe gets the names as they are.
    EXPECT_NE(piped_text.find('\x1b'), std::string::npos) << piped_text;
    EXPECT_EQ(t.out, as_on_terminal(piped_text));
    EXPECT_EQ(t.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(t.status, p.status);
  }
}

}  // namespace
