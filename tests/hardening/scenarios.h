// The prepared runs of the interrupt and kill trials, one per command:
// directories with an archive (and the disk files to add), the command lines,
// and the checks of what a run may leave behind.
#pragma once

#include "hardening/interrupt.h"

namespace hardening {

// signal_number decides the statuses a run may end with: SIGINT ends a run
// through its handlers (status 2, or 1 where the command's own handler
// applies), SIGKILL ends it at once.

// qob a, ah and af adding new files and replacing old ones.
interrupt_scenario add_scenario(int signal_number);
// qob x and xSO of an archive of LZW and LZH entries into a directory that
// holds other versions of some of them.
interrupt_scenario extract_scenario(int signal_number);
// qob D of every entry of a long archive.
interrupt_scenario delete_scenario(int signal_number);
// qob c giving every entry of a long archive a comment from standard input.
interrupt_scenario comment_scenario(int signal_number);
// qob P of an archive with deleted entries.
interrupt_scenario pack_scenario(int signal_number);

// Pack runs killed after the old archive got its backup name (a second link)
// and before the packed one replaced it: the old one is under both names.
extern int pack_kills_before_replacing;

}  // namespace hardening
