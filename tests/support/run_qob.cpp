/*
 * Runs the qob program as a child process in a scratch directory and collects its output and exit
 * status. run_qob connects it through three pipes and serves them all from one poll loop, while
 * run_qob_pty gives it a pseudo-terminal and types lines whenever it falls quiet. Both prepare the
 * arguments and environment before forking, kill a child that overruns its deadline, and reap it
 * through wait_with_deadline.
 */
#include "support/run_qob.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qobtest {

std::string qob_binary() { return QOB_BINARY; }

scratch_dir::scratch_dir() {
  std::string tmpl = (fs::temp_directory_path() / "qob-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

scratch_dir::~scratch_dir() {
  // Errors go to ec throughout, because an exception leaving a destructor would end the whole test
  // program.
  std::error_code ec;
  // Tests may leave read-only pieces behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path scratch_dir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = path_ / name;
  // Creating the parents lets a name such as "sub/a.txt" work without a separate step.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string scratch_dir::read(const std::string& name) const {
  // A missing file reads as an empty string; exists() tells the two apart.
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool scratch_dir::exists(const std::string& name) const { return fs::exists(path_ / name); }

namespace {

std::vector<std::string> environment(const run_options& options) {
  // The environment is built from scratch, so settings of the machine such as its time zone do not
  // reach the program. The caller's values are put in last and override these defaults.
  std::map<std::string, std::string> env = {{"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = ubsan;
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers refer into the strings of v, which must stay alive and unchanged until execve. The
// null at the end is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // Death by a signal is reported the way shells do it, so a child killed with SIGKILL (9) gives
  // 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits for pid, killing it once the deadline passes.
int wait_with_deadline(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int wstatus = 0;
  for (;;) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // After the kill a blocking wait is fine, and it is needed to reap the child and learn its
      // status.
      waitpid(pid, &wstatus, 0);
      return decode_status(wstatus);
    }
    usleep(1000);
  }
}

}  // namespace

run_result run_qob(const scratch_dir& dir, const std::vector<std::string>& args,
                   const run_options& options) {
  // A child that ends before reading all its input must not take the test
  // down with SIGPIPE; the write then just fails.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv_s = {qob_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment(options);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  fs::path cwd = options.cwd.empty() ? dir.path() : options.cwd;

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the child's spare pipe ends at exec, while the copies made by dup2 stay open.
  // Otherwise the child would hold the write end of its own input and never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Codes 126 and 127 mark a failed chdir and a failed exec. _exit skips the exit handlers and
    // stream buffers copied from the test process.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The ignored SIGPIPE set above would also survive exec, so the child gets the default back.
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit > 0) {
      // With the signal ignored, a write beyond the limit fails with an error the program can
      // handle, instead of killing it.
      signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored over exec
      const rlim_t bytes = static_cast<rlim_t>(options.file_size_limit);
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or reading the output would never reach
  // its end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  run_result result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could hang while the child itself waits for someone to
    // empty its full output pipe.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // The time left is worked out anew on each round, so steady output cannot extend the deadline.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, left) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // Any event counts, including a hang-up without data; the read below then returns 0 and
      // marks that stream closed.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE means the child takes no more input. Counting everything as
        // written makes the next test close the pipe.
        if (w < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  // The outputs can close before the child exits, so it gets up to five seconds beyond the
  // deadline to finish.
  result.status = wait_with_deadline(pid, deadline + std::chrono::seconds(5));
  return result;
}

run_result run_qob_pty(const scratch_dir& dir, const std::vector<std::string>& args,
                       const std::string& keystrokes, bool close_input_after,
                       const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_s = {qob_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  run_options options;
  options.env = env;
  std::vector<std::string> env_s = environment(options);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  int master = -1;
  // The child's input, output and error all become the same terminal, so everything it prints
  // lands in result.out and result.err stays empty.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Keep the terminal from echoing what the test types, and from turning
    // newlines into CR LF, so the screen reads like the program's output.
    // Set here, before qob starts, so that its first output already sees it.
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  run_result result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t sent = 0;
  bool eof_sent = false;
  for (;;) {
    pollfd fd = {master, POLLIN, 0};
    // Fifty milliseconds without output count as the program waiting for input. Output is drained
    // first, so the next line is typed only after a pause.
    int ready = poll(&fd, 1, 50);
    if (ready > 0) {
      char buf[4096];
      ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;  // EIO once the child has gone
      result.out.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // Quiet for a moment: the program waits for input.  Type the next line.
    if (sent < keystrokes.size()) {
      size_t end = keystrokes.find('\n', sent);
      // One line goes out per pause, with its newline. "y\nab" is sent as "y\n" and then, at the
      // next pause, "ab".
      end = end == std::string::npos ? keystrokes.size() : end + 1;
      if (write(master, keystrokes.data() + sent, end - sent) < 0) break;
      sent = end;
    } else if (close_input_after && !eof_sent) {
      termios t;
      // Input is ended by typing the terminal's end-of-file character, with Ctrl-D as the
      // fallback. Closing the master instead would hang up the terminal and lose any further
      // output.
      char eof = tcgetattr(master, &t) == 0 ? static_cast<char>(t.c_cc[VEOF]) : '\x04';
      if (write(master, &eof, 1) < 0) break;
      eof_sent = true;
    }
  }
  // Closing the master hangs up the terminal, so a child still waiting for input does not wait
  // forever. It then has five seconds to end before it is killed.
  close(master);
  result.status = wait_with_deadline(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return result;
}

}  // namespace qobtest
