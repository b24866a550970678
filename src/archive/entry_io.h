// Opening and validating archives, reading and writing entries with their
// checks.  Failures come back as a status carrying the text the command
// reports when it ends the run over them.
//
// Breaks: every record write reports interrupted, writing nothing, when a
// break is pending as it is about to write.  A break that arrives while the record goes
// out stays pending, and the caller decides what becomes of it (the commands
// let it go: a record is always written whole).
#pragma once

#include "archive/records.h"
#include "core/status.h"

// Reads h and checks it: a failure on inconsistent positions ("Archive
// header failed consistency check."), on a version above 2.0, and on the
// short form unless accept_short.  A version below 2.0 is rewritten as 2.0.
// Leaves the stream at first_entry_pos.
status check_archive_header(archive_header& h, stream s, bool accept_short);

// True when the archive's version is above 2.0.
bool needs_newer_version(const archive_header& h);

// Reads an entry at the stream's position: "Directory entry in archive is
// invalid." on a short read or a wrong tag.
status read_entry_checked(dir_entry& e, stream s);

// Writes e at the stream's position and flushes it, so that a full disk
// shows at the record it cut short, never later as a damaged entry: "I/O
// error or disk full." when that fails.
status write_entry_checked(const dir_entry& e, stream s);
// Writes the 56-byte end-of-chain entry at the stream's position, likewise.
status write_end_entry(stream s);

// Rewrites the entry at pos in place as e: only the bytes that differ from
// those stored there are written, so a flag changed in an entry writes its
// byte and the entry's CRC (bytes 30 to 55 for the deleted flag), and the
// file ends up as a rewrite of the whole record would leave it.  Breaks are
// looked at after the stored bytes were read, just before the write.  The
// bytes go out at once and whole (overwrite_in_place: a kill cannot leave
// the flag changed and the CRC not); a failure is "I/O error or disk
// full.", and the stream is left behind the bytes written.
status rewrite_entry(stream s, uint32_t pos, const dir_entry& e);

// rewrite_entry of the entry at pos that the caller knows holds was (it
// wrote it): nothing is read back, and the bytes are written at once beside
// the stream (overwrite_beside), which neither moves nor buffers them.
// REQUIRES: was and e have the same size; the stream's buffer holds none of
// the entry's bytes.
status rewrite_entry_beside(stream s, uint32_t pos, const dir_entry& was, const dir_entry& e);
