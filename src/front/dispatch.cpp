#include "front/dispatch.h"

#include "commands/add.h"
#include "commands/comment.h"
#include "commands/delete.h"
#include "commands/extract.h"
#include "commands/list.h"
#include "commands/pack.h"
#include "core/report.h"
#include "core/shared_buffer.h"
#include "front/command_line.h"
#include "front/help.h"
#include "host/console.h"

namespace {

// Runs an add and what it asks for afterwards: the archive comment (C) is
// edited once the files are in, whether or not all of them went in.
void add_then_comment(const command_line& line) {
  const add_outcome added = run_add(line.archive, line.file_count, line.file_args, line.command);
  if (added.comment_archive) run_comment(line.archive, "_A", {});
  if (added.failed) end_run(1);
}

}  // namespace

void qob_main(int argc, char** argv) {
  // A break ends the run wherever it is acted on, unless a command holds
  // it off meanwhile.
  set_break_action([](int signal_number) { end_run(signal_number); });

  const command_line line = read_command_line(argc, argv);
  if (line.op == operation::extended_help) show_extended_help(line.command);
  if (line.op == operation::help) show_help();

  allocate_io_buffer();
  switch (line.op) {
    case operation::add:
      add_then_comment(line);
      break;
    case operation::ext:
      run_extract(line.archive, line.command, line.files());
      break;
    case operation::list_one:
    case operation::list_many:
      run_list(line.archive_args, line.command, line.list_count, line.files());
      break;
    case operation::del:
      run_delete(line.archive, line.command, 1, line.files());
      break;
    case operation::undel:
      run_delete(line.archive, line.command, 0, line.files());
      break;
    case operation::gen:
      run_delete(line.archive, line.command, 2, line.files());
      break;
    case operation::pack:
      run_pack(line.archive, line.command);
      break;
    case operation::comment:
      run_comment(line.archive, line.command, line.files());
      break;
    case operation::help:
    case operation::extended_help:
    case operation::none:
      break;
  }
  end_run(0);
}
