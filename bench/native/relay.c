// A small C process that hands over with its own execvp(3): relay TARGET
// reads CLOCK_MONOTONIC and execs TARGET with that reading as its argument.
// The scale against which a hand-over out of a large node process is seen.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char start[32];
  char* args[] = {argv[1], start, NULL};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  snprintf(start, sizeof start, "%lld", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  execvp(argv[1], args);
  perror("execvp");
  return 127;
}
