// The module's PATH search alone, timed in a loop:
//   search FILE CALLS ROUNDS
// prints, for each round, the nanoseconds per call, under the PATH it was
// started with. FILE must be found.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "process/search/path_search.h"

static double now_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

static int search(const char* file, char** argv) {
  handover::path_walk walk(file, getenv("PATH"));
  bool as_shell_script;
  return handover::foreseen_exec_failure(walk, argv + 1, environ, as_shell_script);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* file = argv[1];
  long calls = atol(argv[2]);
  long rounds = atol(argv[3]);
  if (int e = search(file, argv); e != 0) {
    fprintf(stderr, "search: %s is not found (errno %d)\n", file, e);
    return 1;
  }
  for (long r = 0; r < rounds; ++r) {
    double start = now_ns();
    for (long i = 0; i < calls; ++i)
      if (search(file, argv) != 0) return 1;
    printf("%.1f\n", (now_ns() - start) / calls);
  }
  return 0;
}
