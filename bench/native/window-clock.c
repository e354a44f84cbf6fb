// Preloaded into node by bench/window.js: times the prepared window from
// the inside. Wraps fcntl(2) and sums, over every call of the module, the
// time from the F_SETFL that clears O_NONBLOCK on descriptor 0 to the
// F_SETFL that sets it again; at exit, writes "windows NANOSECONDS COUNT"
// to the file that HANDOVER_WINDOW_CLOCK names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long opened_at = -1, total, count;

static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int fcntl(int fd, int command, ...) {
  static int (*real)(int, int, ...);
  if (real == NULL) real = (int (*)(int, int, ...))dlsym(RTLD_NEXT, "fcntl");
  va_list list;
  va_start(list, command);
  long argument = va_arg(list, long);
  va_end(list);
  int r = real(fd, command, argument);
  if (fd == 0 && command == F_SETFL && r == 0) {
    if ((argument & O_NONBLOCK) == 0) {
      opened_at = now();
    } else if (opened_at >= 0) {
      total += now() - opened_at;
      ++count;
      opened_at = -1;
    }
  }
  return r;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("HANDOVER_WINDOW_CLOCK");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "windows %lld %lld\n", total, count);
  fclose(f);
}
