// Showing and entering the comments of entries and of the archive: the c
// command's work, which add (c, C) and the listing (v, V) share.
#pragma once

#include "archive/records.h"
#include "core/status.h"

// Prints the entry's comment, if any, after "Current comment for %s is:\n"
// when with_heading.
void show_entry_comment(const dir_entry& e, stream archive, bool with_heading, const char* name);
// Reads a new comment from standard input, appends it at the end of the
// archive and sets e's comment_pos and comment_len; the caller rewrites e.
// Fails with "I/O error or disk full."; a break while it reads or writes is
// interrupted, e unchanged.
status enter_entry_comment(dir_entry& e, stream archive, const char* name);
// Prints the archive comment, if any, after "Current archive comment is:\n"
// when with_heading.
void show_archive_comment(const archive_header& h, stream archive, bool with_heading);
// Shows the current archive comment, reads a new one, appends it and rewrites
// the header at the start of the file; fails and is interrupted as
// enter_entry_comment.
status enter_archive_comment(archive_header& h, stream archive, const char* archive_name);
