// Output goes to unnamed temporary files rather than pipes: the parent then
// needs no poll loop and can sleep, signal and wait, which keeps the timing
// of the signal close to the delay asked for.  Only a file-size limit needs
// fork; every other child is started with posix_spawn.

#include "hardening/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <functional>
#include <thread>

#include "support/run_qob.h"

namespace hardening {

namespace {

// The pointers refer to the strings in v, which must outlive the result and stay unchanged. The
// closing null pointer is the end mark that execve and posix_spawn expect.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// An unlinked temporary file, open for reading and writing.
int temp_fd() {
  char name[] = "/tmp/qob-child-XXXXXX";
  // Close-on-exec keeps this descriptor out of the children; the copies made with dup2 for 0, 1
  // and 2 do not inherit the flag.
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp failed");
  // The file has no name from here on, and its space is freed once the last descriptor for it is
  // closed, even if the test dies.
  unlink(name);
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  // The child writes through a duplicate that shares this file offset, so the offset stands at the
  // end of the output and must go back to the start.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return out;
}

// A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

bool sanitizer_report(const std::string& err) {
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos;
}

// The drain threads hold references to the strings in result, so this object must stay at one
// address until they are joined.
struct background_child::state {
  child_options options;
  pid_t pid = -1;
  int in_fd = -1;
  int held_input = -1;  // the pipe's write end, closed when the child ends
  bool piped = false;
  int out_fd = -1, err_fd = -1;
  std::thread drain_out, drain_err;
  child_result result;
  std::chrono::steady_clock::time_point start;
  // Set once the process has been reaped. From then on pid may belong to another process and must
  // not be signalled.
  bool ended = false;
};

background_child::background_child(const std::vector<std::string>& args, const child_options& options)
    : s_(std::make_unique<state>()) {
  state& st = *s_;
  st.options = options;
  std::vector<std::string> argv_s = {qobtest::qob_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::string code = std::to_string(sanitizer_status);
  // The environment is built from nothing rather than inherited, so settings of the calling shell
  // cannot change a result. Entries in options.env are applied afterwards and replace these
  // defaults.
  std::map<std::string, std::string> env = {
      {"TZ", "UTC"},
      {"PATH", "/usr/bin:/bin"},
      // Commands that can use threads do, whatever the machine: the trials
      // stop them while workers run ahead.
      {"QOB_THREADS", "8"},
      {"ASAN_OPTIONS", "detect_leaks=0:exitcode=" + code},
      {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=" + code}};
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  std::string cwd = options.cwd.string();

  if (options.input_stays_open) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    st.in_fd = p[0];
    st.held_input = p[1];
    // The input is written before the child exists, so nothing reads the pipe yet and the text has
    // to fit into its buffer. Holding the write end open keeps the child from seeing the end of
    // its input.
    if (!options.input.empty() &&
        write(st.held_input, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size())) {
      throw std::runtime_error("writing the child's input failed");
    }
  } else {
    st.in_fd = temp_fd();
  }
  if (!options.input_stays_open && !options.input.empty() &&
      write(st.in_fd, options.input.data(), options.input.size()) !=
          static_cast<ssize_t>(options.input.size())) {
    close(st.in_fd);
    throw std::runtime_error("writing the child's input failed");
  }
  // The child shares this offset; without the rewind it would start at the end of the file and
  // find no input.
  if (!options.input_stays_open) lseek(st.in_fd, 0, SEEK_SET);
  // Under a file-size limit the output goes through pipes, which the limit
  // does not touch; two threads drain them.
  st.piped = options.file_size_limit && !options.discard_output;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (st.piped && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  st.out_fd = options.discard_output ? open("/dev/null", O_WRONLY | O_CLOEXEC) : st.piped ? out_pipe[1] : temp_fd();
  st.err_fd = options.discard_output ? open("/dev/null", O_WRONLY | O_CLOEXEC) : st.piped ? err_pipe[1] : temp_fd();
  rlimit limit{};
  if (options.file_size_limit) {
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
  }

  // Both the signal delay and the timeout count from here, so they include the time needed to
  // start the process.
  st.start = std::chrono::steady_clock::now();
  if (options.file_size_limit) {
    st.pid = fork();
    if (st.pid < 0) throw std::runtime_error("fork failed");
    if (st.pid == 0) {
      dup2(st.in_fd, 0);
      dup2(st.out_fd, 1);
      dup2(st.err_fd, 2);
      // The child leaves with _exit so that it neither runs the test process's exit handlers nor
      // flushes its copied output buffers. Status 126 means the directory could not be entered,
      // 127 that the program could not be started.
      if (chdir(cwd.c_str()) != 0) _exit(126);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // With the signal ignored, a write beyond the limit fails with an error the program can
      // handle, instead of killing it.
      signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored over exec
      // The limit is set after the fork so that it binds the child alone and not the test process.
      setrlimit(RLIMIT_FSIZE, &limit);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  } else {
    // posix_spawn shares the parent's memory until exec instead of copying
    // its page tables, which under the sanitizers costs more than the run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, st.in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, st.out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, st.err_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The test process may have SIGPIPE or SIGINT ignored or blocked; the
    // child starts with the defaults, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal set and mask stored above take effect only when these flags ask for them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&st.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }

  if (st.piped) {
    // The parent must give up its write ends, or the drain threads would never see the end of the
    // pipes and wait would hang in join.
    close(out_pipe[1]);
    close(err_pipe[1]);
    auto drain = [](int fd, std::string& into) {
      char buf[65536];
      ssize_t r;
      while ((r = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(r));
      close(fd);
    };
    // Each pipe has its own thread, so a child that fills one of them is not blocked while the
    // other is being read. The strings may be read only after the join in wait.
    st.drain_out = std::thread(drain, out_pipe[0], std::ref(st.result.out));
    st.drain_err = std::thread(drain, err_pipe[0], std::ref(st.result.err));
  }
}

// A child nobody waited for is killed first, so that wait returns soon; wait then reaps it, joins
// the threads and closes the descriptors.
background_child::~background_child() {
  if (!s_->ended) {
    kill(s_->pid, SIGKILL);
    wait();
  }
}

pid_t background_child::pid() const { return s_->pid; }

namespace {

std::string written_so_far(const background_child::state& st, int fd) {
  if (st.piped || st.options.discard_output) return {};
  std::string out;
  char buf[65536];
  ssize_t r;
  // pread leaves the shared file offset alone. Moving it with lseek while the child runs would
  // make its next write land in the wrong place.
  for (off_t at = 0; (r = pread(fd, buf, sizeof buf, at)) > 0; at += r) {
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace

std::string background_child::out_so_far() const { return written_so_far(*s_, s_->out_fd); }

std::string background_child::err_so_far() const { return written_so_far(*s_, s_->err_fd); }

// Polls for the child's end, sends the requested signal at most once and kills the child after the
// deadline. It closes the descriptors and joins the threads, so it may run only once per child.
child_result background_child::wait() {
  state& st = *s_;
  const child_options& options = st.options;
  child_result& result = st.result;
  auto deadline = st.start + std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  auto signal_at = st.start + options.signal_after;
  // Signal number 0 asks for no signal, which is treated as one already sent.
  bool signalled = options.signal_number == 0;
  int wstatus = 0;
  for (;;) {
    pid_t r = waitpid(st.pid, &wstatus, WNOHANG);
    if (r == st.pid) break;
    auto now = std::chrono::steady_clock::now();
    if (!signalled && now >= signal_at) {
      kill(st.pid, options.signal_number);
      signalled = true;
      continue;
    }
    if (now > deadline) {
      kill(st.pid, SIGKILL);
      waitpid(st.pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    // The sleep lasts at most a millisecond and ends earlier when the signal is due: with 0.3 ms
    // left it wakes after 0.3 ms.
    auto next = signalled ? now + std::chrono::milliseconds(1) : std::min(signal_at, now + std::chrono::milliseconds(1));
    std::this_thread::sleep_until(next);
  }
  st.ended = true;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - st.start).count();
  result.status = decode_status(wstatus);
  if (st.piped) {
    st.drain_out.join();
    st.drain_err.join();
  } else if (!options.discard_output) {
    result.out = read_all(st.out_fd);
    result.err = read_all(st.err_fd);
  }
  close(st.in_fd);
  if (st.held_input >= 0) close(st.held_input);
  // With pipes these descriptors were closed right after the start, and their numbers may since
  // have been given to other files.
  if (!st.piped) {
    close(st.out_fd);
    close(st.err_fd);
  }
  return result;
}

child_result run_child(const std::vector<std::string>& args, const child_options& options) {
  return background_child(args, options).wait();
}

}  // namespace hardening
