// Comments of entries and of the archive, shown and entered.
//
// A comment is bytes somewhere in the archive file that a record points to by
// position and length.  A new comment is always appended at the end of the
// file and the record rewritten to point to it; the old bytes stay until the
// archive is packed.  Input arrives in pieces of at most 75 characters, each
// stored like a line of its own, up to 32766 bytes in all.
//
// Stored positions and lengths come from the archive, so showing a comment
// reads only what the file holds: a length that runs past the end shows the
// bytes that are there and nothing more.

#include "archive/comment_text.h"

#include <cstdio>
#include <cstring>

#include "archive/format.h"
#include "archive/records.h"
#include "core/ascii.h"
#include "host/console.h"
#include "host/files.h"
#include "names/shown_name.h"

namespace {

// One read returns at most this many characters (a 76-byte buffer).
constexpr size_t piece_size = 75;
// A comment never grows beyond 32766 bytes.
constexpr uint32_t comment_limit = 32767;

const char io_error[] = "I/O error or disk full.\n";

// Prints length bytes from pos with prefix at the start of every line, top
// bits cleared, and ends the text with a line end if it lacks one.
void show_comment(stream s, uint32_t pos, uint16_t length, const char* prefix) {
  if (seek_file(s, pos, 0) != 0) return;
  unsigned char chunk[512];
  bool line_start = true;
  uint32_t left = length;
  while (left > 0) {
    size_t want = left < sizeof chunk ? left : sizeof chunk;
    size_t got = read_block(s, chunk, want);
    for (size_t i = 0; i < got; ++i) {
      int c = to_ascii7(chunk[i]);
      if (line_start) std::fputs(prefix, stdout);
      std::putchar(c);
      line_start = c == '\n';
    }
    if (got < want) break;
    left -= static_cast<uint32_t>(got);
  }
  if (!line_start) std::putchar('\n');
  std::fflush(stdout);
}

// The next piece of standard input: up to 75 characters, ending after a line
// end if one comes first.  ended at the end of input with nothing read.
input_result read_piece(char* piece, size_t& length) {
  length = 0;
  while (length < piece_size) {
    int c = read_char();
    if (c == break_char) return input_result::interrupted;
    if (c == EOF) break;
    piece[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece[length] = '\0';
  return length > 0 ? input_result::ok : input_result::ended;
}

// "/end" in any case, with its line end.  A "/end" that is the last text of
// the input, with no line end after it, ends the comment too: the user has
// typed the end line, and storing it as text would be plainly wrong.
bool is_end_line(const char* piece) {
  return str_ieq(piece, "/end\n") || (str_ieq(piece, "/end") && input_ended());
}

// Reads a comment and appends it at the end of the file.  pos and length are
// left alone when the old comment stays (end of input at once, or an empty
// first line); else they describe the new one, length 0 when it was ended at
// once.  A break leaves them alone too: the pieces written so far stay
// behind the end, where nothing points to them.
status read_comment(stream s, const char* kind, const char* name, uint32_t& pos, uint16_t& length) {
  if (seek_file(s, 0, 2) != 0) return status::failure(io_error);
  std::fprintf(stderr, "[Enter %scomment for %s then type /END]\n", kind,
               display_name(name, stderr).c_str());
  std::fflush(stderr);
  char piece[piece_size + 1];
  size_t n;
  bool first = true;
  uint32_t new_pos = pos;
  uint16_t new_length = length;
  for (;;) {
    input_result got = read_piece(piece, n);
    if (got == input_result::interrupted) return status::interruption();
    if (got == input_result::ended) break;
    if (first) {
      if (std::strcmp(piece, "\n") == 0) return {};
      int64_t end = tell_file(s);
      if (end < 0 || !fits_in_archive(static_cast<uint64_t>(end) + comment_limit)) {
        return status::failure(io_error);
      }
      new_pos = static_cast<uint32_t>(end);
      new_length = 0;
      first = false;
    }
    if (is_end_line(piece)) break;
    if (comment_limit - new_length > n) {
      if (write_block(s, piece, n) != n) return status::failure(io_error);
      new_length = static_cast<uint16_t>(new_length + n);
    }
  }
  pos = new_pos;
  length = new_length;
  return {};
}

}  // namespace

void show_entry_comment(const dir_entry& e, stream archive, bool with_heading, const char* name) {
  if (e.comment_len == 0) return;
  if (with_heading) std::printf("Current comment for %s is:\n", display_name(name).c_str());
  show_comment(archive, e.comment_pos, e.comment_len, " |");
}

status enter_entry_comment(dir_entry& e, stream archive, const char* name) {
  return read_comment(archive, "", name, e.comment_pos, e.comment_len);
}

void show_archive_comment(const archive_header& h, stream archive, bool with_heading) {
  if (h.first_entry_pos == fmt::short_header_size || h.archive_comment_len == 0) return;
  if (with_heading) std::fputs("Current archive comment is:\n", stdout);
  show_comment(archive, h.archive_comment_pos, h.archive_comment_len, ">> ");
}

status enter_archive_comment(archive_header& h, stream archive, const char* archive_name) {
  show_archive_comment(h, archive, true);
  status read = read_comment(archive, "archive ", archive_name, h.archive_comment_pos,
                             h.archive_comment_len);
  if (!read.ok()) return read;
  if (break_pending()) return status::interruption();
  if (seek_file(archive, 0, 0) != 0 || write_archive_header(h, archive) != 0) {
    return status::failure(io_error);
  }
  return {};
}
