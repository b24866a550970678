// The front end owns what lives for the whole run: the command line and the
// file system (its listing cache and its archive locks, which a follow-up
// command must still see), and it is where running out of memory is
// reported.

#include "front/dispatch.h"

#include <cstdlib>

#include "commands/add.h"
#include "commands/comment.h"
#include "commands/delete.h"
#include "commands/extract.h"
#include "commands/list.h"
#include "commands/pack.h"
#include "core/report.h"
#include "core/settings.h"
#include "front/command_line.h"
#include "front/help.h"
#include "host/console.h"
#include "host/files.h"
#include "host/processors.h"

namespace {

// Runs an add and what it asks for afterwards: the archive comment (C) is
// edited once the files are in, whether or not all of them went in.
void add_then_comment(file_system& fs, const command_line& line) {
  const add_outcome added = run_add(fs, line.archive.c_str(), line.files(), line.command.c_str());
  if (added.comment_archive) run_comment(fs, line.archive.c_str(), "_A", {});
  if (added.failed) end_run(1);
}

void run_command(file_system& fs, command_line& line) {
  const char* archive = line.archive.c_str();
  const char* command = line.command.c_str();
  switch (line.op) {
    case operation::add:
      add_then_comment(fs, line);
      break;
    case operation::ext:
      run_extract(fs, archive, command, line.files());
      break;
    case operation::list_one:
    case operation::list_many:
      run_list(fs, std::span<char* const>(line.archive_args).first(static_cast<size_t>(line.list_count)),
               command, line.files());
      break;
    case operation::del:
      run_delete(fs, archive, command, 1, line.files());
      break;
    case operation::undel:
      run_delete(fs, archive, command, 0, line.files());
      break;
    case operation::gen:
      run_delete(fs, archive, command, 2, line.files());
      break;
    case operation::pack:
      run_pack(fs, archive, command);
      break;
    case operation::comment:
      run_comment(fs, archive, command, line.files());
      break;
    case operation::help:
    case operation::extended_help:
    case operation::none:
      break;
  }
}

}  // namespace

unsigned thread_count_from(const char* value, unsigned processors) {
  constexpr unsigned most = 1024;
  if (value == nullptr || *value == '\0') return processors;
  unsigned n = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return processors;
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > most) return processors;
  }
  return n == 0 ? processors : n;
}

void qob_main(int argc, char** argv) {
  thread_count = thread_count_from(std::getenv("QOB_THREADS"), available_processors());
  // From here on a break is only recorded; the command in progress acts on
  // it, normally by ending the run with status 2.
  install_break_handler();
  run_reporting_exhaustion([&] {
    file_system fs;
    command_line line = read_command_line(argc, argv, fs);
    if (line.op == operation::extended_help) show_extended_help(line.command.c_str());
    if (line.op == operation::help) show_help();
    run_command(fs, line);
  });
  end_run(0);
}
