// The SIGINT handler only records the break; break_check runs the installed
// action at a safe point.  The handler is installed without SA_RESTART, so a
// read waiting at a prompt returns and the break is acted on at once.

#include "host/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/case_lookup.h"

namespace {

std::atomic<break_action> current_action{break_action_ignore};
volatile std::sig_atomic_t break_pending = 0;
bool handler_installed = false;

extern "C" void on_interrupt(int) {
  if (current_action.load(std::memory_order_relaxed) != break_action_ignore) break_pending = 1;
}

void install_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  handler_installed = true;
}

}  // namespace

bool is_terminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int read_char() {
  for (;;) {
    int c = std::getc(stdin);
    if (c != EOF || !std::ferror(stdin) || errno != EINTR) return c;
    std::clearerr(stdin);
    break_check();
  }
}

bool read_line(std::string& line) {
  line.clear();
  int c;
  while ((c = read_char()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  return c == '\n' || !line.empty();
}

bool input_ended() { return std::feof(stdin) != 0; }

void discard_typeahead() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

std::string current_directory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

int change_directory(const char* path) {
  return chdir(path) == 0 || chdir(host_path(path).c_str()) == 0 ? 0 : -1;
}

break_action set_break_action(break_action action) {
  if (!handler_installed) install_handler();
  break_action previous = current_action.exchange(action);
  if (action == break_action_ignore) break_pending = 0;
  return previous;
}

void break_check() {
  if (!break_pending) return;
  break_pending = 0;
  break_action action = current_action.load();
  if (action != break_action_ignore) action(SIGINT);
}

bool console_poll() {
  break_check();
  return false;
}

void set_stdout_binary(bool) {}
