// The command line: the argument prompt, the checks of the command word and
// the argument count, and the novice words.

#include "front/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/report.h"
#include "host/console.h"
#include "host/files.h"
#include "names/path_text.h"
#include "names/shown_name.h"

const char version_text[] = "qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)";
const char usage_text[] =
    "Usage: qob {acDeglLPTuUvx}[aAcCdEfInmMNoOpPqru1:/.@n] archive file\n"
    "(\"qob h\" for help, \"qob H\" for extended help)\n";
const char novice_words[] =
    "-add -extract -move -test -print -delete -list -update -freshen -comment\n";

int word_index(const char* list, const char* word) {
  size_t n = std::strlen(word);
  for (const char* p = list; *p; ++p) {
    if (std::strncmp(p, word, n) == 0) return static_cast<int>(p - list);
  }
  return -1;
}

namespace {

const char command_letters[] = "-acDegflLPTuUvVx";

[[noreturn]] void end_with_usage_text() {
  std::fputs(usage_text, stderr);
  end_run(1);
}

void print_usage_block(std::FILE* to) {
  std::fprintf(to, "%s\n\n%s%s%s", version_text, usage_text,
               "\nNovice usage:  qob -cmd archive[.qob] file...  where -cmd is one of these:\n",
               novice_words);
}

[[noreturn]] void end_with_usage_block() {
  print_usage_block(stderr);
  end_run(1);
}

// --help and --version answer on standard output and succeed, as scripts and
// packagers expect; like the extended help they print no closing line.  A
// failed write (a full disk) is a failure.
void answer_long_option(const char* word) {
  bool help = std::strcmp(word, "--help") == 0;
  if (!help && std::strcmp(word, "--version") != 0) return;
  if (help) {
    print_usage_block(stdout);
  } else {
    std::printf("%s\n", version_text);
  }
  end_run(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1, closing::none);
}

[[noreturn]] void count_error() {
  std::fputs("Incorrect number of arguments.\n", stderr);
  end_with_usage_block();
}

using op = operation;

// A novice word: where it stands in novice_words, what it runs, the command
// string it gets, and how many arguments the run must have.
struct novice_row {
  int position;  // in novice_words
  op operation;
  char command[8];
  int min_args;
};

constexpr novice_row novice_table[] = {
    {0, op::add, "ahP:", 4},      {5, op::ext, "x", 3},      {14, op::add, "aMhP:", 4},
    {20, op::ext, "xNd", 3},      {26, op::ext, "xp", 3},    {33, op::del, "DP", 4},
    {41, op::list_one, "VC", 3},  {47, op::add, "auhnP:", 4}, {55, op::add, "auhP:", 4},
    {64, op::comment, "c", 3},
};

// A letter command: what it runs and its count rule.  The run must have
// exactly 3 arguments when the command word holds exact_when_has (names read
// from standard input, or the archive form); else exactly min_args when
// exact, at least min_args otherwise.
struct letter_row {
  char letter;
  op operation;
  int min_args;
  bool exact;
  char exact_when_has;
};

constexpr letter_row letter_table[] = {
    {'a', op::add, 4, false, 'I'},      {'u', op::add, 4, false, 'I'},
    {'D', op::del, 4, false, 0},        {'U', op::undel, 4, false, 0},
    {'c', op::comment, 3, false, 0},    {'e', op::ext, 3, false, 0},
    {'x', op::ext, 3, false, 0},        {'l', op::list_one, 3, false, 0},
    {'v', op::list_one, 3, false, 0},   {'V', op::list_one, 3, false, 0},
    {'L', op::list_many, 3, false, 0},  {'T', op::add, 3, true, 0},
    {'P', op::pack, 3, true, 0},        {'f', op::none, 2, true, 0},
    {'g', op::gen, 4, false, 'A'},
};

// The row of the command word's first letter, or null (an empty word).
const letter_row* letter_of(const char* word) {
  for (const auto& r : letter_table) {
    if (r.letter == word[0]) return &r;
  }
  return nullptr;
}

// The whole word is searched for the letter that changes the rule.
bool count_ok(const letter_row& r, const char* word, int n) {
  if (r.exact_when_has && std::strchr(word, r.exact_when_has)) return n == 3;
  return r.exact ? n == r.min_args : n >= r.min_args;
}

// Asks for the argument line until one is given (or input ends), and appends
// its words to args; the line is kept in typed.  The line is held whole,
// however long.
void prompt_for_arguments(std::vector<char*>& args, std::vector<char>& typed, file_system& fs) {
  std::string line;
  for (;;) {
    std::printf("Current directory is %s\n", display_name(current_directory().c_str()).c_str());
    std::printf("Enter arguments (Enter for help, +pathname to chdir(pathname)):\n");
    std::fflush(stdout);
    input_result got = read_line(line);
    if (got == input_result::interrupted) end_run(break_status);
    if (got == input_result::ended) return;
    if (line[0] == '+') {
      if (fs.change_directory(line.c_str() + 1) != 0) {
        std::printf("chdir failed\n");
      }
      continue;
    }
    break;
  }
  typed.assign(line.c_str(), line.c_str() + line.size() + 1);
  // Split in place: each run of white space ends the word before it.  The
  // first word starts at the first character, so a leading blank gives an
  // empty first word.
  char* p = typed.data();
  static constexpr char white[] = " \t\n\v\f\r";
  args.push_back(p);
  for (;;) {
    p += std::strcspn(p, white);
    if (*p == '\0') break;
    while (*p && std::strchr(white, *p)) *p++ = '\0';
    if (*p == '\0') break;
    args.push_back(p);
  }
}

}  // namespace

std::span<char* const> command_line::files() const {
  const size_t skip = 1;  // the archive's
  if (archive_args.size() <= skip) return {};
  return std::span<char* const>(archive_args).subspan(skip);
}

command_line read_command_line(int argc, char** argv, file_system& fs) {
  command_line line;
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(const_cast<char*>("qob"));
  if (args.size() < 2) prompt_for_arguments(args, line.typed, fs);

  int n = static_cast<int>(args.size());
  if (n < 2) end_with_usage_block();

  answer_long_option(args[1]);
  std::string command = args[1];
  line.command = command;
  if (command[0] == 'H' || command[0] == 'h') {
    line.op = command[0] == 'H' ? op::extended_help : op::help;
    return line;
  }

  if (!std::strchr(command_letters, command[0])) end_with_usage_text();

  bool default_ext;
  line.list_count = 1;
  if (command[0] == '-') {
    str_lower(command.data());
    int at = command.size() < 2 ? -1 : word_index(novice_words, command.c_str());
    const novice_row* row = nullptr;
    for (const auto& r : novice_table) {
      if (r.position == at) row = &r;
    }
    if (!row) end_with_usage_block();
    if (n < row->min_args) count_error();
    line.op = row->operation;
    line.command = row->command;
    default_ext = line.op != op::list_one;
    line.list_count = n - 2;
  } else {
    const letter_row* row = letter_of(command.c_str());
    if (!row || !count_ok(*row, command.c_str(), n)) count_error();
    line.op = row->operation;
    default_ext = !std::strchr("flvVL", command[0]);
    if (line.op == op::list_many) line.list_count = n - 2;
  }
  // "f" passes the checks of its own but runs nothing on this host.
  if (line.op == op::none) end_with_usage_text();

  if (n > 2) line.archive = default_ext ? add_default_ext(args[2], ".qob") : std::string(args[2]);
  line.archive_args.assign(args.begin() + std::min(n, 2), args.end());
  return line;
}
