// Running qob as a child under hostile conditions: a signal sent after a
// delay, a file-size limit, a deadline.  Safe to call from several threads at
// once (the sweep runs a pool of them): everything the child needs is built
// before fork, and the child does only async-signal-safe work before exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hardening {

struct child_options {
  std::filesystem::path cwd;               // required
  std::string input;                       // standard input; empty: at its end
  std::map<std::string, std::string> env;  // added to TZ=UTC, PATH, sanitizer options
  double timeout_seconds = 30;             // SIGKILL after it; timed_out is set
  int signal_number = 0;                   // sent once after signal_after (0: none)
  std::chrono::microseconds signal_after{0};
  std::optional<off_t> file_size_limit;    // RLIMIT_FSIZE, with SIGXFSZ ignored
  bool discard_output = false;             // stdout and stderr to /dev/null
  // Standard input is a pipe that stays open (after input) until the child
  // ends, as a terminal where nothing is typed; input must fit the pipe.
  bool input_stays_open = false;
};

struct child_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + the signal that ended the child
  bool timed_out = false;
  double seconds = 0;
};

// Runs the qob under test with args (the program name excluded).
child_result run_child(const std::vector<std::string>& args, const child_options& options);

// A run of qob started in the background, for tests that act while it runs.
// A child still running at destruction is killed.
class background_child {
 public:
  background_child(const std::vector<std::string>& args, const child_options& options);
  ~background_child();
  background_child(const background_child&) = delete;
  background_child& operator=(const background_child&) = delete;

  pid_t pid() const;
  // What the child has written to its standard output and error so far
  // (empty under discard_output or a file-size limit).
  std::string out_so_far() const;
  std::string err_so_far() const;
  // Waits for the end, sending the signal and enforcing the deadline as the
  // options say, and collects the result.  Call once.
  child_result wait();

  struct state;

 private:
  std::unique_ptr<state> s_;
};

// Exit status that the sanitizers are told to use, so a report can never
// pass for qob's own status 1.
constexpr int sanitizer_status = 86;

// True when stderr holds an AddressSanitizer or UndefinedBehaviorSanitizer
// report.
bool sanitizer_report(const std::string& err);

}  // namespace hardening
