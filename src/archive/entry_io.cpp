// Archive access: header checks, entry reads and writes with their checks.

#include "archive/entry_io.h"

#include <cstdio>

#include "archive/format.h"
#include "host/console.h"

namespace {

const char io_error[] = "I/O error or disk full.\n";

// Streams are buffered: flushing makes a full disk show at the record it
// cut short.
bool flushed(stream s) { return std::fflush(s) == 0; }

}  // namespace

status check_archive_header(archive_header& h, stream s, bool accept_short) {
  // The result of the read is not tested: the checks apply to whatever came.
  read_archive_header(h, s);
  if (h.first_entry_pos + h.first_entry_check != 0) {
    return status::failure("Archive header failed consistency check.\n");
  }
  if (needs_newer_version(h)) {
    return status::failure("Qob %d.%d or later is needed to fully manipulate this archive.\n",
                           h.archive_major, h.archive_minor);
  }
  if (!accept_short && h.header_type == 0) {
    return status::failure("Old format archive -- please pack first with P command.\n");
  }
  // Only a real archive header is brought up to 2.0: a file that merely
  // passes the position check (an empty one, say) is left as it was, and the
  // walk then refuses it.
  if ((h.archive_major != 2 || h.archive_minor != 0) && h.header_tag == fmt::tag) {
    h.archive_major = 2;
    h.archive_minor = 0;
    seek_file(s, 0, 0);
    // A failure shows at the first entry written, or not at all.
    (void)write_archive_header(h, s);
  }
  seek_file(s, h.first_entry_pos, 0);
  return {};
}

bool needs_newer_version(const archive_header& h) {
  return h.archive_major > 2 || (h.archive_major == 2 && h.archive_minor > 0);
}

status read_entry_checked(dir_entry& e, stream s) {
  if (read_dir_entry(e, s) == 0 && e.entry_tag == fmt::tag) return {};
  return status::failure("Directory entry in archive is invalid.\n");
}

status write_entry_checked(const dir_entry& e, stream s) {
  if (break_pending()) return status::interruption();
  if (write_dir_entry(e, s) != 0 || !flushed(s)) return status::failure(io_error);
  return {};
}

status write_end_entry(stream s) { return write_entry_checked(end_of_chain_entry(), s); }

namespace {

// Writes the bytes of now[0, n) that differ from the held bytes of stored
// over the record at pos.
status write_changed(stream s, uint32_t pos, const uint8_t* stored, size_t held, const uint8_t* now,
                     unsigned n, bool beside) {
  unsigned first = 0;
  while (first < held && stored[first] == now[first]) ++first;
  if (first == n) return {};
  unsigned last = n - 1;
  while (last < held && stored[last] == now[last]) --last;
  const unsigned count = last - first + 1;
  if (break_pending()) return status::interruption();
  const bool written = beside ? overwrite_beside(s, int64_t{pos} + first, now + first, count)
                              : overwrite_in_place(s, int64_t{pos} + first, now + first, count);
  if (!written) return status::failure(io_error);
  return {};
}

}  // namespace

status rewrite_entry(stream s, uint32_t pos, const dir_entry& e) {
  uint8_t now[fmt::entry_buffer_size];
  const unsigned n = encode_dir_entry(e, now);
  if (n == 0 || seek_file(s, pos, 0) != 0) return status::failure(io_error);
  // Bytes the file does not hold (a record cut short by its end) differ.
  uint8_t stored[fmt::entry_buffer_size];
  const size_t held = read_block(s, stored, n);
  return write_changed(s, pos, stored, held, now, n, false);
}

status rewrite_entry_beside(stream s, uint32_t pos, const dir_entry& was, const dir_entry& e) {
  uint8_t now[fmt::entry_buffer_size];
  uint8_t stored[fmt::entry_buffer_size];
  const unsigned n = encode_dir_entry(e, now);
  if (n == 0 || encode_dir_entry(was, stored) != n) return status::failure(io_error);
  return write_changed(s, pos, stored, n, now, n, true);
}
