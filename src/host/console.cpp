#include "host/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Run-wide setting: the break flag, the one thing the signal handler
// touches.  Atomic, as worker threads ask for it while the command's thread
// may clear it; a lock-free atomic is safe in a signal handler.
std::atomic<int> break_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) { break_flag.store(1, std::memory_order_relaxed); }

}  // namespace

bool is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

void install_break_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
}

bool break_pending() { return break_flag.load(std::memory_order_relaxed) != 0; }

void clear_break() { break_flag.store(0, std::memory_order_relaxed); }

namespace {

// read_char on standard input locked by the caller.
int read_char_locked() {
  for (;;) {
    // A break that came before the read must not wait for a key.
    if (break_pending()) return break_char;
    int c = getc_unlocked(stdin);
    if (c != EOF || !ferror_unlocked(stdin) || errno != EINTR) return c;
    clearerr_unlocked(stdin);
  }
}

}  // namespace

int read_char() {
  flockfile(stdin);
  const int c = read_char_locked();
  funlockfile(stdin);
  return c;
}

// The stream is locked once for the line, not for each character: add reads
// names by the thousand this way.
input_result read_line(std::string& line) {
  line.clear();
  flockfile(stdin);
  int c;
  while ((c = read_char_locked()) != EOF && c != '\n' && c != break_char) {
    line.push_back(static_cast<char>(c));
  }
  funlockfile(stdin);
  if (c == break_char) return input_result::interrupted;
  return c == '\n' || !line.empty() ? input_result::ok : input_result::ended;
}

bool input_ended() { return std::feof(stdin) != 0; }

void discard_typeahead() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

std::string current_directory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void set_stdout_binary(bool) {}
