// The entry point: the argument prompt, the checks of the command word and
// the argument count, the novice words, and dispatch to one command.

#include "front/qob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "commands/add.h"
#include "commands/comment.h"
#include "commands/delete.h"
#include "commands/extract.h"
#include "commands/list.h"
#include "commands/pack.h"
#include "core/ascii.h"
#include "core/memory.h"
#include "core/report.h"
#include "core/shared_buffer.h"
#include "front/help.h"
#include "host/console.h"
#include "names/path_text.h"
#include "names/shown_name.h"

const char version_text[] = "qob 2.1 $Date: 1991/07/24 23:47:04 $ (WinQOB)";
const char usage_text[] =
    "Usage: qob {acDeglLPTuUvx}[aAcCdEfInmMNoOpPqu1:/.@n] archive file\n"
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

// File names and patterns start here, after the command and the archive.
constexpr int first_file_arg = 3;

[[noreturn]] void usage_text_and_exit() {
  std::fputs(usage_text, stderr);
  end_run(1);
}

void print_usage_block(std::FILE* to) {
  std::fprintf(to, "%s\n\n%s%s%s", version_text, usage_text,
               "\nNovice usage:  qob -cmd archive[.qob] file...  where -cmd is one of these:\n",
               novice_words);
}

[[noreturn]] void usage_block_and_exit() {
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
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

[[noreturn]] void count_error() {
  std::fputs("Incorrect number of arguments.\n", stderr);
  usage_block_and_exit();
}

// What one command word runs: the operation, the command string it gets, and
// how many arguments the run must have.
enum class op { add, ext, list_one, list_many, del, undel, gen, pack, comment, none };

struct novice_row {
  int position;  // in novice_words
  op operation;
  const char* command;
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
// its words to args.  The line is held whole, however long.
void prompt_for_arguments(std::vector<char*>& args) {
  static std::string line;
  for (;;) {
    std::printf("Current directory is %s\n", display_name(current_directory().c_str()).c_str());
    std::printf("Enter arguments (Enter for help, +pathname to chdir(pathname)):\n");
    std::fflush(stdout);
    if (!read_line(line)) return;
    if (line[0] == '+') {
      if (change_directory(line.c_str() + 1) != 0) {
        std::printf("chdir failed\n");
      }
      continue;
    }
    break;
  }
  // Split in place: each run of white space ends the word before it.  The
  // first word starts at the first character, so a leading blank gives an
  // empty first word.
  char* p = line.data();
  static const char white[] = " \t\n\v\f\r";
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

void qob_main(int argc, char** argv) {
  // A break ends the run wherever it is acted on, unless a command holds
  // it off meanwhile.
  set_break_action([](int signal_number) { end_run(signal_number); });

  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(const_cast<char*>("qob"));
  if (args.size() < 2) prompt_for_arguments(args);
  args.push_back(nullptr);
  static std::vector<char*> kept;
  kept = std::move(args);

  int n = static_cast<int>(kept.size()) - 1;
  char** arg_vector = kept.data();
  if (n < 2) usage_block_and_exit();

  answer_long_option(arg_vector[1]);
  char* command = str_dup(arg_vector[1]);
  if (command[0] == 'H') show_extended_help(command);
  if (command[0] == 'h') show_help();

  if (!std::strchr(command_letters, command[0])) usage_text_and_exit();

  op operation;
  const char* command_string = command;
  bool default_ext;
  int list_count = 1;
  if (command[0] == '-') {
    str_lower(command);
    int at = std::strlen(command) < 2 ? -1 : word_index(novice_words, command);
    const novice_row* row = nullptr;
    for (const auto& r : novice_table) {
      if (r.position == at) row = &r;
    }
    if (!row) usage_block_and_exit();
    if (n < row->min_args) count_error();
    operation = row->operation;
    command_string = row->command;
    default_ext = operation != op::list_one;
    list_count = n - 2;
  } else {
    const letter_row* row = letter_of(command);
    if (!row || !count_ok(*row, command, n)) count_error();
    operation = row->operation;
    default_ext = !std::strchr("flvVL", command[0]);
  }

  const char* archive = n > 2 ? arg_vector[2] : "";
  if (default_ext && n > 2) archive = add_default_ext(arg_vector[2], ".qob");

  allocate_io_buffer();

  char* mutable_command = const_cast<char*>(command_string == command ? command
                                                                      : str_dup(command_string));
  // The file arguments after the archive's: the patterns that select entries.
  const std::span<char* const> patterns(arg_vector + first_file_arg,
                                        n > first_file_arg ? n - first_file_arg : 0);
  switch (operation) {
    case op::add:
    {
      // The archive comment (C) is edited once the files are in, whether or
      // not all of them went in.
      const add_outcome added = run_add(archive, n - 3, arg_vector + 3, mutable_command);
      if (added.comment_archive) run_comment(archive, "_A", {});
      if (added.failed) end_run(1);
      break;
    }
    case op::ext:
      run_extract(archive, mutable_command, patterns);
      break;
    case op::list_one:
      run_list(arg_vector + 2, mutable_command, list_count, patterns);
      break;
    case op::list_many:
      run_list(arg_vector + 2, mutable_command, n - 2, patterns);
      break;
    case op::del:
      run_delete(archive, mutable_command, 1, patterns);
      break;
    case op::undel:
      run_delete(archive, mutable_command, 0, patterns);
      break;
    case op::gen:
      run_delete(archive, mutable_command, 2, patterns);
      break;
    case op::pack:
      run_pack(archive, mutable_command);
      break;
    case op::comment:
      run_comment(archive, mutable_command, patterns);
      break;
    case op::none:
      usage_text_and_exit();
  }
  end_run(0);
}
