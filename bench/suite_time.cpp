// Runs one command and reports its wall time and peak RSS, for the
// benchmark suite: suite_time IN OUT command [argument...] runs the command
// with standard input from IN, standard output to OUT (truncated) and
// standard error to /dev/null, then prints "wall_ns max_rss_kib status
// cpu_ns" on its own standard error (cpu: user and system time of the
// command and of any children it waited for).  A small starter of its own, because the peak
// RSS the kernel reports for a child includes the memory of the process it
// was forked from, and that should be a few hundred KiB, not an interpreter.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: suite_time IN OUT command [argument...]\n");
    return 125;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || null < 0) {
    std::perror("suite_time");
    return 125;
  }
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("suite_time: fork");
    return 125;
  }
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) {
    std::perror("suite_time: wait4");
    return 125;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long long ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto nanos = [](const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
  long long cpu = nanos(ru.ru_utime) + nanos(ru.ru_stime);
  std::fprintf(stderr, "%lld %ld %d %lld\n", ns, ru.ru_maxrss, code, cpu);
  return 0;
}
