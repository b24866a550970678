// Messages go to standard output behind the "Qob:  " prefix; the quiet level
// hides whole severities before anything is formatted.

#include "core/report.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"

// Under AddressSanitizer the leak check runs at exit; a run that leaves by
// _Exit asks for it first.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOB_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOB_LEAK_CHECK_AT_END 1
#endif
#ifdef QOB_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Run-wide setting: the stream of the closing line; null means standard
// output (closing_line_to_stderr).
std::FILE* closing_stream = nullptr;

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

// Ends the process.  Worker threads may still be reading files of their
// own when a run ends (a break or a failure is acted on where the command
// stands), and the C library's teardown at exit would take the buffers of
// their streams from under them.  So what the run wrote is flushed, and the
// process leaves without that teardown: nothing of the library needs it.
[[noreturn]] void leave(int status) {
  std::fflush(nullptr);
#ifdef QOB_LEAK_CHECK_AT_END
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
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

// On a terminal every message shows at once, so the name of a file being
// worked on is there while the work goes on; elsewhere each line goes out
// whole, in one write.
bool flush_now(const char* text, size_t n) {
  return terminals.out || (n > 0 && text[n - 1] == '\n');
}

void report(char severity, const char* format, va_list args) {
  if (quiet_level > highest_level(severity)) return;
  if (severity != 'M') std::fputs("Qob:  ", stdout);
  std::fputs(label(severity), stdout);
  // Formatted first, so that the end of the text (not of the format) tells
  // whether a line is complete.
  va_list again;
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
  size_t length = n > 0 ? static_cast<size_t>(n) : 0;
  std::fwrite(out, 1, length, stdout);
  if (flush_now(out, length)) std::fflush(stdout);
}

}  // namespace

void prterror(char severity, const char* format, ...) {
  if (!std::strchr("mMweFf", severity) || severity == '\0') fatal("Internal error.\n");
  va_list args;
  va_start(args, format);
  report(severity, format, args);
  va_end(args);
  if (severity == 'f') end_run(1);
}

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report('F', format, args);
  va_end(args);
  end_run(1);
}

void end_run(int status, closing how) {
  if (how == closing::none) leave(status);
  std::FILE* out = closing_stream ? closing_stream : stdout;
  // What the run printed before comes first, whichever stream the line takes.
  if (out != stdout) std::fflush(stdout);
  std::fputs("--------------------------------------\nWinQOB done. Alt-F4 to close window...\n",
             out);
  leave(status);
}

void end_run(const status& st) {
  if (st.interrupted()) end_run(break_status);
  if (!st.message().empty()) prterror('F', "%s", st.message().c_str());
  end_run(1);
}

void closing_line_to_stderr() { closing_stream = stderr; }

void put_text(const char* text) {
  if (text) std::fputs(text, stdout);
}
