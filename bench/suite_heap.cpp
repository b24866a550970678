// Peak heap of any program it is preloaded into (LD_PRELOAD), for the
// benchmark suite: every allocation call is passed on to the C library and
// its usable size counted.  At exit (exit, or _exit and _Exit, which skip
// the destructors) each process appends "pid peak_bytes" to the file named
// by QOB_HEAP_LOG.  Counts what malloc hands out, nothing
// else: static buffers, stacks and direct mmap calls are not heap.
//
// Build: g++ -O2 -shared -fPIC -o suite_heap.so suite_heap.cpp
#include <fcntl.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

size_t live, peak;  // bytes; updated atomically, some peers are threaded

void count_in(void* p) {
  if (!p) return;
  size_t now = __atomic_add_fetch(&live, malloc_usable_size(p), __ATOMIC_RELAXED);
  size_t seen = __atomic_load_n(&peak, __ATOMIC_RELAXED);
  while (now > seen &&
         !__atomic_compare_exchange_n(&peak, &seen, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void count_out(void* p) {
  if (p) __atomic_sub_fetch(&live, malloc_usable_size(p), __ATOMIC_RELAXED);
}

// No stdio here: it may allocate while the process is going away.
__attribute__((destructor)) void report() {
  static int reported = 0;
  if (__atomic_exchange_n(&reported, 1, __ATOMIC_RELAXED)) return;
  const char* path = getenv("QOB_HEAP_LOG");
  if (!path) return;
  char line[48];
  char* end = line + sizeof line;
  char* s = end;
  *--s = '\n';
  size_t v = __atomic_load_n(&peak, __ATOMIC_RELAXED);
  do *--s = char('0' + v % 10); while (v /= 10);
  *--s = ' ';
  for (unsigned long pid = static_cast<unsigned long>(getpid()); pid; pid /= 10) *--s = char('0' + pid % 10);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, s, static_cast<size_t>(end - s));
  (void)ignored;
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  count_in(p);
  return p;
}

void free(void* p) {
  count_out(p);
  __libc_free(p);
}

void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  count_in(p);
  return p;
}

void* realloc(void* old, size_t n) {
  size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if (p || n == 0) __atomic_sub_fetch(&live, before, __ATOMIC_RELAXED);
  count_in(p);
  return p;
}

void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  count_in(p);
  return p;
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }

}  // extern "C"

// A process that leaves by _exit or _Exit runs no destructor: these report
// first, then end the process as the C library's would.
extern "C" {
[[noreturn]] void _exit(int status) {
  report();
  for (;;) syscall(SYS_exit_group, status);
}
[[noreturn]] void _Exit(int status) { _exit(status); }
}
