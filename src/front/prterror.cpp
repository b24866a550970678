// Messages go to standard output behind the "Qob:  " prefix; the quiet level
// hides whole severities before anything is formatted.  Allocation failures
// are fatal, so no caller ever sees a null block.

#include "front/prterror.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console.h"

int16_t quiet_level = 0;

namespace {

int saved_break_setting = 0;
std::FILE* closing_stream = nullptr;  // null: standard output

const char out_of_memory[] = "Ran out of memory.\n";

// The quietest level at which each severity still prints; f and F always do.
int highest_level(char severity) {
  switch (severity) {
    case 'm':
    case 'M':
      return 0;
    case 'w':
      return 1;
    case 'e':
      return 2;
    default:
      return 0x7FFF;
  }
}

const char* label(char severity) {
  switch (severity) {
    case 'w':
      return "WARNING:  ";
    case 'e':
      return "ERROR:  ";
    case 'f':
    case 'F':
      return "FATAL:  ";
    default:
      return "";
  }
}

void break_to_end_run(int signal_number) { end_run(signal_number); }

// On a terminal every message shows at once, so the name of a file being
// worked on is there while the work goes on; elsewhere each line goes out
// whole, in one write.
bool flush_now(const char* text, size_t n) {
  static const bool terminal = is_terminal(stdout);
  return terminal || (n > 0 && text[n - 1] == '\n');
}

}  // namespace

void prterror(char severity, const char* format, ...) {
  if (!std::strchr("mMweFf", severity) || severity == '\0') {
    prterror('f', "Internal error.\n");
  }
  if (quiet_level > highest_level(severity)) return;
  if (severity != 'M') std::fputs("Qob:  ", stdout);
  std::fputs(label(severity), stdout);
  // Formatted first, so that the end of the text (not of the format) tells
  // whether a line is complete.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  char text[512];
  std::string longer;
  const char* out = text;
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n >= static_cast<int>(sizeof text)) {
    longer.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    out = longer.data();
  }
  va_end(again);
  va_end(args);
  size_t length = n > 0 ? static_cast<size_t>(n) : 0;
  std::fwrite(out, 1, length, stdout);
  if (flush_now(out, length)) std::fflush(stdout);
  if (severity == 'f') end_run(1);
}

void end_run(int status) {
  set_break_check(saved_break_setting);
  std::FILE* out = closing_stream ? closing_stream : stdout;
  // What the run printed before comes first, whichever stream the line takes.
  if (out != stdout) std::fflush(stdout);
  std::fputs("--------------------------------------\nWinQOB done. Alt-F4 to close window...\n",
             out);
  std::exit(status);
}

void closing_line_to_stderr() { closing_stream = stderr; }

int set_break_check(int) { return 0; }

void init_break_handling() {
  saved_break_setting = set_break_check(0);
  set_break_action(break_to_end_run);
}

void* mem_alloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) prterror('f', out_of_memory);
  return block;
}

void* mem_realloc(void* block, size_t size) {
  void* grown = std::realloc(block, size ? size : 1);
  if (!grown) prterror('f', out_of_memory);
  return grown;
}

namespace {
char* pool_next = nullptr;
size_t pool_left = 0;

// Pool blocks live until the process ends; keeping every one listed keeps
// the abandoned tails reachable, as the leak checker wants them.
struct pool_block_list {
  char* block;
  pool_block_list* older;
};
pool_block_list* pool_blocks = nullptr;
}  // namespace

void* pool_alloc(size_t size) {
  if (size == 0) return nullptr;
  if (pool_left < size) {
    // Ask for a generous block, backing off by a sixth while the heap refuses.
    size_t tried = size > 512 ? size : 512;
    char* block = nullptr;
    while (tried >= size && !(block = static_cast<char*>(std::malloc(tried)))) {
      tried = tried / 6 * 5;
    }
    // The list node comes from the heap too, so its failure is reported
    // like the block's.
    auto* node = block ? static_cast<pool_block_list*>(std::malloc(sizeof(pool_block_list)))
                       : nullptr;
    if (!node) prterror('f', out_of_memory);
    *node = {block, pool_blocks};
    pool_blocks = node;
    pool_next = block;
    pool_left = tried;
  }
  char* result = pool_next;
  pool_next += size;
  pool_left -= size;
  return result;
}

char* str_dup(const char* text) {
  size_t n = std::strlen(text) + 1;
  return static_cast<char*>(std::memcpy(pool_alloc(n), text, n));
}

uint32_t parse_number(const char* text) {
  uint32_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (*p != '\0') prterror('f', "Invalid number %s\n", text);
  return value;
}

void put_text(const char* text) {
  if (text) std::fputs(text, stdout);
}
